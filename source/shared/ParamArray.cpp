/*
 * Keeps an ordered list of parameter handles and lets one list mirror another. A handle is a view
 * on a reference-counted value object, so linking makes two handles share one object instead of
 * copying values back and forth. Handles come into being on demand, when an index is asked for or
 * a longer array is linked, and the list never shrinks before destruction. Scenes and settings are
 * passed on to the handles, which find their own data by identifier. The link menu lists a linked
 * array's handles, with item ids that lead back to their indexes.
 */
#include "shared/ParamArray.h"

#include "host/InternalPlugin.h"

ObjectWithParamArray::ObjectWithParamArray() = default;

ObjectWithParamArray::~ObjectWithParamArray()
{
    // Deleting a handle drops only its own reference to the value object, so handles of other
    // arrays linked to the same object keep working.
    params.clear (true);
    paramGroups.clear();
}

MidiParam* ObjectWithParamArray::getControlParameter (int i)
{
    return params[i];
}

juce::String ObjectWithParamArray::getControlParameterName (int)
{
    return "gah";
}

ParameterValueObject* ObjectWithParamArray::getParamAsValue (int i)
{
    auto* p = params[i];
    return p != nullptr ? p->getParam() : nullptr;
}

void ObjectWithParamArray::addParamGroup (int start, int end, juce::String name)
{
    paramGroups.add ({start, end, name});
}

juce::String ObjectWithParamArray::getParameterGroup (int i) const
{
    // Searched from the last group added, so a later group wins where ranges overlap. Both ends
    // are inclusive: after {0, 7, A} and {4, 5, B}, index 5 gives B and index 6 gives A.
    for (int g = paramGroups.size(); --g >= 0;)
    {
        const auto& group = paramGroups.getReference (g);
        if (i >= group.start && i <= group.end)
            return group.name;
    }
    return {};
}

MidiParam* ObjectWithParamArray::getMidiParam (int i)
{
    if (i < 0)
        return nullptr;
    // An empty array asked for index 2 gets Parameter0, Parameter1 and Parameter2.
    while (params.size() <= i)
        params.add (
            new MidiParam ("Parameter" + juce::String (params.size()), juce::NormalisableRange<float> (0.0f, 1.0f)));
    return params[i];
}

MidiParam* ObjectWithParamArray::getParameterByName (juce::String n)
{
    // The first match wins. Linking takes over the other handle's name and unlinking clears it, so
    // the result depends on the current links.
    for (auto* p : params)
        if (p->getName (1024) == n)
            return p;
    return nullptr;
}

void ObjectWithParamArray::setParameterByName (juce::String n, juce::var v)
{
    if (auto* p = getParameterByName (n))
        p->setParamValue ((float) v);
}

namespace
{
void unlinkKeepingValue (MidiParam& handle)
{
    // A handle that stands for nothing of the other array is a control of its own (a chain slot's
    // handles past a small effect's parameters): the value set on it stays when arrays are linked
    // again, as a slot does after every load and restore.
    const auto value = handle.getValue();
    // Linking to null installs a new value object, so the value has to be read before this. Only
    // the position is carried over, not the old range or units.
    handle.linkToParam (nullptr, true, true);
    handle.updateValue (value, false, 0.0);
}
} // namespace

void ObjectWithParamArray::linkToOtherParamArray (ObjectWithParamArray* other)
{
    if (other == nullptr)
    {
        // Unlike unlinkKeepingValue, this does not carry the old values over to the new value
        // objects.
        for (auto* p : params)
            p->linkToParam (nullptr, true, true);
        return;
    }

    const auto otherCount = other->getNumParams();
    // The name also becomes the handle's identifier in scenes. Numbering starts at 1 here but at 0
    // in getMidiParam.
    while (params.size() < otherCount)
        params.add (new MidiParam ("Parameter" + juce::String (params.size() + 1),
                                   juce::NormalisableRange<float> (0.0f, 1.0f)));

    int j = 0;
    for (int i = 0; i < params.size(); ++i)
    {
        if (i < otherCount)
        {
            auto* p = other->getMidiParam (i);
            if (p == nullptr || p->getName (1024) == "Enabled")
                continue;
            // j moves on only when a link is made, which closes the gap left by a skipped switch.
            // With four parameters and "Enabled" at index 1, handles 0, 1 and 2 link to 0, 2 and
            // 3, and handle 3 is left for the loop below.
            params[j++]->linkToParam (p, true, true);
        }
        else
            unlinkKeepingValue (*params[i]);
    }

    // Handles left over because the other's "Enabled" switch was skipped: one still sharing a value
    // (with the array linked before) is unlinked; one with a value of its own keeps it.
    for (int k = j; k < juce::jmin (otherCount, params.size()); ++k)
    {
        auto* p = params[k];
        if (p->getParam() != nullptr && p->getParam()->getReferenceCount() > 1)
            unlinkKeepingValue (*p);
    }
}

void ObjectWithParamArray::loadScene (juce::ValueTree tree)
{
    // Each handle looks up its child by identifier, so the order of the array does not matter, but
    // handles with equal identifiers share one child.
    for (auto* p : params)
        p->loadScene (tree);
}

void ObjectWithParamArray::saveScene (juce::ValueTree tree)
{
    for (auto* p : params)
        p->saveScene (tree);
}

void ObjectWithParamArray::loadSettings (juce::ValueTree tree)
{
    for (auto* p : params)
        p->loadSettings (tree);
}

void ObjectWithParamArray::saveSettings (juce::ValueTree tree)
{
    for (auto* p : params)
        p->saveSettings (tree);
}

//==============================================================================================
juce::PopupMenu ParamLinkableComponent::getParamMenu (MidiParam* current)
{
    juce::PopupMenu menu;
    if (linkedArray == nullptr)
        return menu;

    auto* processor = dynamic_cast<InternalPlugin*> (linkedArray);
    juce::String lastGroup;
    int sections = 0;

    for (int i = 0; i < linkedArray->getNumParams(); ++i)
    {
        auto* handle = linkedArray->getMidiParam (i);
        // Value objects are compared, not handles, because current usually sits in another array
        // and is linked to this one.
        const bool ticked = current != nullptr && handle != nullptr && handle->getParam() == current->getParam();
        // The id follows the index even when entries are left out, so index 3 is 30003 whether or
        // not index 2 is shown.
        const int itemId = linkItemBase + i;

        if (processor != nullptr)
        {
            const auto& hostParams = processor->getParameters();
            const auto text = i < hostParams.size() ? hostParams[i]->getName (1024) : juce::String();
            if (text.isEmpty())
                continue;

            const auto group = processor->getParameterGroup (i);
            if (group.isNotEmpty())
            {
                // An ungrouped entry does not reset lastGroup, so a group that resumes after it
                // gets no second header.
                if (group != lastGroup)
                {
                    menu.addSectionHeader (group);
                    ++sections;
                }
                lastGroup = group;
                const auto base = juce::LookAndFeel::getDefaultLookAndFeel().findColour (10006);
                // Each new section turns the hue by a tenth of the circle, so the third is at 0.3
                // and the eleventh repeats the first.
                const auto colour = base.withSaturation (0.5f).withRotatedHue ((float) sections / 10.0f);
                menu.addColouredItem (itemId, text, colour, true, ticked);
            }
            else
                menu.addItem (itemId, text, true, ticked);
        }
        else
        {
            const auto text = handle != nullptr ? handle->getName (1024) : juce::String();
            if (text.isNotEmpty())
                menu.addItem (itemId, text, true, ticked);
        }
    }
    return menu;
}
