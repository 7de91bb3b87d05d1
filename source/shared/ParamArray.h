#pragma once

#include "shared/ParameterReferencer.h"

/** An ordered, owned array of parameter handles with named index groups. Processors, effects
    chains and chain slots derive from it; editors and scenes address parameters by index. The
    array carries no lock: owners resize it only on the message thread, outside audio blocks. */
class ObjectWithParamArray
{
public:
    struct ParamGroup
    {
        int start = 0;
        int end = 0;
        juce::String name;
    };

    ObjectWithParamArray();
    virtual ~ObjectWithParamArray();

    virtual int getNumParams() { return params.size(); }
    /** The handle at i, or null outside the array (nothing is created). */
    virtual MidiParam* getControlParameter (int i);
    virtual juce::String getControlParameterName (int i);
    /** The value object of the handle at i; null for an index outside the array. */
    virtual ParameterValueObject* getParamAsValue (int i);

    void addParamGroup (int start, int end, juce::String name);
    juce::String getParameterGroup (int i) const;
    /** The handle at i, creating "Parameter<n>" handles up to i when missing; null for i < 0. */
    MidiParam* getMidiParam (int i);
    MidiParam* getParameterByName (juce::String n);
    void setParameterByName (juce::String n, juce::var v);
    /** Mirrors other's parameters in order, skipping its "Enabled" switch; null unlinks all. */
    void linkToOtherParamArray (ObjectWithParamArray* other);

    void loadScene (juce::ValueTree tree);
    void saveScene (juce::ValueTree tree);
    void loadSettings (juce::ValueTree tree);
    void saveSettings (juce::ValueTree tree);

    juce::Array<ParamGroup> paramGroups;
    juce::OwnedArray<MidiParam> params;

    JUCE_DECLARE_NON_COPYABLE (ObjectWithParamArray)
};

/** Mix-in of widgets that offer the link-to-parameter menu. */
class ParamLinkableComponent
{
public:
    /** Menu item ids of the link menu start here (item 30000 + i links to handle i). */
    static constexpr int linkItemBase = 30000;

    juce::PopupMenu getParamMenu (MidiParam* current);

    ObjectWithParamArray* linkedArray = nullptr;
};
