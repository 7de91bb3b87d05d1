#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include "support/StandInService.h"

namespace quintara::test
{
/** Writes a short mono WAV holding a single full-scale sample at its start (a "unit" impulse response). */
inline bool writeUnitImpulse (const juce::File& file, double rate = 48000.0, int length = 64)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto out = file.createOutputStream();
    if (out == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, 1, 24, {}, 0));
    if (writer == nullptr)
        return false;
    out.release();
    juce::AudioBuffer<float> one (1, length);
    one.clear();
    one.setSample (0, 0, 1.0f);
    return writer->writeFromAudioSampleBuffer (one, 0, length);
}

/** Writes a picture of a space (a dusk sky over dark arches) as a PNG, whatever the file's ending. */
inline bool writePicture (const juce::File& file, int width = 460, int height = 230)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    {
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2b3a67), 0.0f, 0.0f, juce::Colour (0xffc9805a), 0.0f,
                                                 (float) height, false));
        g.fillAll();
        g.setColour (juce::Colour (0xff14161c));
        for (int x = 0; x < width; x += width / 5)
        {
            juce::Path arch;
            arch.addRectangle ((float) x, (float) height * 0.45f, (float) width / 5.0f, (float) height * 0.55f);
            juce::Path hole;
            hole.addRoundedRectangle ((float) x + 12.0f, (float) height * 0.55f, (float) width / 5.0f - 24.0f,
                                      (float) height * 0.45f, 30.0f);
            arch.setUsingNonZeroWinding (false);
            arch.addPath (hole);
            g.fillPath (arch);
        }
    }
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Puts a reverb preset on the stand-in service: the file "<name>.fx" of product "Sablewick" holding state, whose
    asset is the stand-in's impulse clip clipId, downloaded from API/Media/1/Sablewick/<clipFile>. */
inline void serveImpulsePreset (StandInService& service, const juce::String& name, const juce::MemoryBlock& state,
                                int clipId, const juce::String& clipFile)
{
    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", name, nullptr);
    preset.setProperty ("preset_name", name, nullptr);
    preset.setProperty ("product_name", "Sablewick", nullptr);
    preset.setProperty ("product_version", "9.09", nullptr);
    preset.setProperty ("state", juce::String::toHexString (state.getData(), (int) state.getSize(), 1), nullptr);
    juce::ValueTree asset ("asset");
    asset.setProperty ("id", clipId, nullptr);
    asset.setProperty ("name", name, nullptr);
    asset.setProperty ("filename", clipFile, nullptr);
    asset.setProperty ("pack", "Sablewick", nullptr);
    asset.setProperty ("download_link", service.baseAddress() + "API/Media/1/Sablewick/" + clipFile, nullptr);
    preset.appendChild (asset, nullptr);
    const auto text = preset.createXml()->toString();
    service.serveFile ("presets/Sablewick/" + name + ".fx", {text.toRawUTF8(), text.getNumBytesAsUTF8()});
}
} // namespace quintara::test
