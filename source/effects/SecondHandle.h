#pragma once

#include "shared/ParameterReferencer.h"

/** A second handle on a processor's own parameter (its "Enabled" or "Mix"), for the start of an effect's
    parameter list: it shares the value and keeps the parameter's identifier ("invalid" when that is empty). */
inline MidiParam* makeSecondHandle (MidiParam& source)
{
    const auto id = source.getId().toString();
    return new MidiParam (id.isEmpty() ? juce::String ("invalid") : id, source);
}
