// Members of JUCE's VST3 edit controller (its wrapper includes this inside the class; see CMakeLists.txt).
//
// A VST3 host sends MIDI controllers, pitch bend and aftertouch to a plug-in as parameters: the wrapper lists
// 16 channels x 130 of them after the processor's own, and turns their changes back into MIDI. JUCE made a
// parameter object for each, about 900 bytes apiece: 1.8 MB that every instance made and wrote through while a
// host opened a project, a third of the pages a new instance touched. They are answered here from their index
// instead, in the same places of the list, with the same ids, titles, flags and text, and values kept in a table.
// Everything else about them (the mapping a host asks for, the MIDI the processor makes of them) is the wrapper's.

public:
    Steinberg::int32 PLUGIN_API getParameterCount() override
    {
        return EditController::getParameterCount() + (quintaraMidiControllersListed ? quintaraNumMidiControllers : 0);
    }

    tresult PLUGIN_API getParameterInfo (Steinberg::int32 index, Vst::ParameterInfo& info) override
    {
        if (index < 0)
            return kResultFalse;
        const auto own = EditController::getParameterCount();
        if (index < own)
            return EditController::getParameterInfo (index, info);
        const auto controller = index - own;
        if (! quintaraMidiControllersListed || controller >= quintaraNumMidiControllers)
            return kResultFalse;

        info = {};
        // Written straight into the title: a host asks for the list often, and the title is plain ASCII.
        char title[32];
        const int length = std::snprintf (title, sizeof (title), "MIDI CC %d|%d", controller / Vst::kCountCtrlNumber,
                                          controller % Vst::kCountCtrlNumber);
        for (int k = 0; k < length; ++k)
            info.title[k] = static_cast<Vst::TChar> (title[k]);
        info.id = static_cast<Vst::ParamID> (controller) + parameterToMidiControllerOffset;
        info.unitId = Vst::kRootUnitId;
        return kResultTrue;
    }

    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID tag) override
    {
        if (const auto* value = quintaraMidiControllerValue (tag))
            return *value;
        return EditController::getParamNormalized (tag);
    }

    tresult PLUGIN_API setParamNormalized (Vst::ParamID tag, Vst::ParamValue value) override
    {
        if (auto* stored = quintaraMidiControllerValue (tag))
        {
            *stored = jlimit (0.0, 1.0, value);
            return kResultTrue;
        }
        return EditController::setParamNormalized (tag, value);
    }

    tresult PLUGIN_API getParamStringByValue (Vst::ParamID tag, Vst::ParamValue valueNormalized,
                                              Vst::String128 string) override
    {
        if (quintaraMidiControllerValue (tag) == nullptr)
            return EditController::getParamStringByValue (tag, valueNormalized, string);
        // As a plain parameter prints itself: the normalised value, four decimals.
        Steinberg::UString wrapper (string, str16BufferSize (Vst::String128));
        if (! wrapper.printFloat (valueNormalized, 4))
            string[0] = 0;
        return kResultTrue;
    }

    tresult PLUGIN_API getParamValueByString (Vst::ParamID tag, Vst::TChar* string,
                                              Vst::ParamValue& valueNormalized) override
    {
        if (quintaraMidiControllerValue (tag) == nullptr)
            return EditController::getParamValueByString (tag, string, valueNormalized);
        if (string == nullptr)
            return kResultFalse;
        Steinberg::UString wrapper (string, Steinberg::tstrlen (string));
        return wrapper.scanFloat (valueNormalized) ? kResultTrue : kResultFalse;
    }

private:
    static constexpr int quintaraNumMidiControllers = (int) numMIDIChannels * (int) Vst::kCountCtrlNumber;

    /** Set once the mapping is made: from then on the controllers follow the processor's parameters in the list. */
    bool quintaraMidiControllersListed = false;
    /** The value the host last gave each controller (only a host reads them back). */
    std::unique_ptr<Vst::ParamValue[]> quintaraMidiControllerValues { new Vst::ParamValue[quintaraNumMidiControllers]() };

    Vst::ParamValue* quintaraMidiControllerValue (Vst::ParamID tag) const noexcept
    {
        if (! quintaraMidiControllersListed || ! isMidiControllerParamID (tag))
            return nullptr;
        return quintaraMidiControllerValues.get() + (tag - parameterToMidiControllerOffset);
    }
