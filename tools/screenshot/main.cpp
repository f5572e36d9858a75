// Renders the editor, with the band display showing the built-in example being balanced, to a
// PNG file: orbane-screenshot OUTPUT.png [scale] [levels|curve|bypass]. The window is drawn at
// the scale given, whatever the screen. Runs with a private HOME so it neither reads
// nor writes the user's settings, and never checks for updates.

#include "PluginEditor.h"
#include "editor/PluginEditorFit.h"
#include "editor/PluginEditorSettings.h"
#include "BandLevels.h"

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: orbane-screenshot OUTPUT.png [scale]\n");
        return 2;
    }

    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const float scale = argc > 2 ? (float) std::atof (argv[2]) : 0.5f;
    const juce::String view = argc > 3 ? juce::String (argv[3]) : juce::String ("levels");

    const auto home = juce::File::createTempFile ("orbane-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        orbane::settings::saveUiPrefs ({ scale, 30, false });
        orbane::editor::overrideUsableScreenArea ({ 0, 0, 8000, 8000 });

        OrbaneAudioProcessor processor;
        const double sr = 48000.0;
        const int block = 512;
        processor.setPlayConfigDetails (2, 2, sr, block);
        auto set = [&processor] (const char* id, float v) {
            auto* p = processor.parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (v));
        };
        set ("threshold", -48.0f);
        set ("knee", 6.0f);
        set ("tilt", 0.3f);
        set ("gain_match", 1.0f);
        processor.prepareToPlay (sr, block);

        // A balance curve with some shape: a gentle lift of the low end, a dip around 3 kHz.
        orbane::BalanceCurve curve;
        for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
        {
            const float octave = std::log2 (orbane::BalanceCurve::pointHz (i) / 1000.0f);
            curve.gainsDb[(size_t) i] = 3.0f / (1.0f + std::exp (2.0f * (octave + 3.0f)))
                                        - 4.0f * std::exp (-2.0f * (octave - 1.6f) * (octave - 1.6f));
        }
        processor.setBalanceCurve (curve);
        set ("curve_amount", 60.0f);
        if (view == "bypass")
            set ("bypass", 1.0f);

        // Four seconds of pink noise with a heavy low end, so every band has something to show.
        const int n = (int) sr * 4;
        auto left = orbane::tools::pinkNoise (n, 0.5f, 1);
        auto right = orbane::tools::pinkNoise (n, 0.5f, 2);
        for (int i = 0; i < n; ++i)
        {
            const float bass = 0.3f * (float) std::sin (2.0 * M_PI * 55.0 * i / sr);
            left[(size_t) i] += bass;
            right[(size_t) i] += bass;
        }

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int pos = 0; pos + block <= n; pos += block)
        {
            buffer.copyFrom (0, 0, left.data() + pos, block);
            buffer.copyFrom (1, 0, right.data() + pos, block);
            processor.processBlock (buffer, midi);
        }

        OrbaneAudioProcessorEditor editor (processor);
        if (view == "curve")
            editor.getBandEditor().setView (BandEditor::View::curve);
        editor.tick();
        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

        output.deleteFile();
        juce::FileOutputStream out (output);
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        {
            std::fprintf (stderr, "orbane-screenshot: cannot write %s\n", output.getFullPathName().toRawUTF8());
            result = 1;
        }
    }

    home.deleteRecursively();
    return result;
}
