// orbane-lv2-ttl BUNDLE-DIR: writes manifest.ttl, Orbane.ttl and presets.ttl of the LV2 bundle
// from the processor itself, so that port symbols, names, ranges and defaults are the
// parameters' own, and the factory presets carry every port's value.

#include "presets/FactoryPresetState.h"
#include "Lv2Ports.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Creates the plug-in's processor and turns its parameters and factory presets into the Turtle
// text that a host reads to find and describe the plug-in. main builds the processor, has one
// function compose each of the three texts and writes them into the bundle directory. Parameter
// ports are numbered in the processor's parameter order from kFirstParameter on, so that order
// fixes the port indices. Presets name their ports by symbol, which is the parameter ID, and both
// the manifest and the preset file get their URIs from presetUri, which keeps the links between
// the files matching.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Nine significant digits let a float be read back as the same value: 0.1f becomes "0.100000001".
// A 1 prints as "1" and gets ".0" added, while 1e10 prints as "1e+10" and stays, since its
// exponent already marks it as no integer.
std::string number (float v)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.9g", (double) v);
    std::string s (text);
    // Turtle reads a number without a point or exponent as an integer.
    if (s.find_first_of (".en") == std::string::npos)
        s += ".0";
    return s;
}

// Backslashes are doubled before the quotes are escaped. The other way round, the backslash just
// put before a quote would be doubled too, and the quote would end the Turtle string early.
std::string quoted (const juce::String& s)
{
    return "\"" + s.replace ("\\", "\\\\").replace ("\"", "\\\"").toStdString() + "\"";
}

/** What a generic host needs to draw a number port well: whole numbers for a count, a logarithmic
    slider for frequencies and for times that start above 0, and the unit. A 0...1 fraction
    labelled "%" gets no unit: an LV2 unit cannot scale it to percent. */
std::string portProperties (const juce::AudioParameterFloat& p)
{
    const auto& range = p.getNormalisableRange();
    const auto label = p.getLabel();
    std::string s;
    std::vector<std::string> properties;
    if (label.isEmpty() && range.interval == 1.0f)
        properties.push_back ("lv2:integer");
    // A logarithmic scale has no place for 0, hence the test of the start: a range from 20 Hz
    // qualifies, a time from 0 ms does not.
    if ((label == "Hz" || label == "ms") && range.start > 0.0f)
        properties.push_back ("pprops:logarithmic");
    // An empty label is neither "Hz" nor "ms", so the two tests above exclude each other and the
    // list holds at most one entry now. A further property would be joined to the same statement
    // with a comma.
    for (size_t i = 0; i < properties.size(); ++i)
        s += (i == 0 ? " ;\n        lv2:portProperty " : " , ") + properties[i];

    const struct { const char* label; const char* unit; } units[] = {
        { "dB", "units:db" }, { "ms", "units:ms" }, { "Hz", "units:hz" }, { "oct", "units:oct" },
    };
    for (const auto& u : units)
        if (label == u.label)
            s += std::string (" ;\n        units:unit ") + u.unit;
    if (label == "%" && range.end > 1.0f)
        s += " ;\n        units:unit units:pc";
    return s;
}

std::string pluginTurtle (juce::AudioProcessor& processor)
{
    using namespace orbane::lv2;
    std::ostringstream os;
    // The subject stays open after the latency port: the code below appends further ports with " ,
    // [", and the " ." that ends the statement is written last. A full stop any earlier would cut
    // off the remaining ports.
    os << "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
          "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
          "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
          "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
          "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
          "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
          "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
          "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
          "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
          "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n"
          "<" ORBANE_LV2_URI ">\n"
          "    a lv2:Plugin , lv2:EQPlugin ;\n"
          "    doap:name \"Orbane\" ;\n"
          "    doap:maintainer [ foaf:name \"Quillmoore\" ] ;\n"
          "    lv2:minorVersion " << ORBANE_VERSION_MINOR << " ;\n"
          "    lv2:microVersion " << ORBANE_VERSION_PATCH << " ;\n"
          "    lv2:optionalFeature urid:map , opts:options , bufsz:boundedBlockLength ;\n"
          "    opts:supportedOption bufsz:maxBlockLength ;\n"
          "    lv2:extensionData state:interface ;\n"
          "    lv2:port [\n"
          "        a lv2:InputPort , lv2:AudioPort ; lv2:index " << kAudioInL << " ; lv2:symbol \"in_l\" ; lv2:name \"Input L\"\n"
          "    ] , [\n"
          "        a lv2:InputPort , lv2:AudioPort ; lv2:index " << kAudioInR << " ; lv2:symbol \"in_r\" ; lv2:name \"Input R\"\n"
          "    ] , [\n"
          "        a lv2:OutputPort , lv2:AudioPort ; lv2:index " << kAudioOutL << " ; lv2:symbol \"out_l\" ; lv2:name \"Output L\"\n"
          "    ] , [\n"
          "        a lv2:OutputPort , lv2:AudioPort ; lv2:index " << kAudioOutR << " ; lv2:symbol \"out_r\" ; lv2:name \"Output R\"\n"
          "    ] , [\n"
          "        a lv2:OutputPort , lv2:ControlPort ; lv2:index " << kLatency << " ;\n"
          "        lv2:symbol \"latency\" ; lv2:name \"Latency\" ;\n"
          "        lv2:designation lv2:latency ;\n"
          "        lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
          "        lv2:minimum 0 ; lv2:maximum " << (1 << 14) << " ;\n"
          "        units:unit units:frame\n"
          "    ]";

    // Hands out the indices one by one. With 30 parameters written they take 5 to 34, the
    // transport input gets 35 and the free-wheeling flag 36, as the layout in Lv2Ports.h
    // describes.
    auto index = (int) kFirstParameter;
    for (auto* p : processor.getParameters())
    {
        // A parameter that has no range is passed over before an index is used, so the numbering
        // has no gaps. presetsTurtle makes the same test, which keeps presets from naming a symbol
        // that has no port.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        const auto& range = ranged->getNormalisableRange();
        // getDefaultValue is normalised to 0...1 while the range is in plain units, so the default
        // is converted first: in a linear range of 20 to 220, a default of 0.5 is written as
        // 120.0.
        os << " , [\n"
              "        a lv2:InputPort , lv2:ControlPort ; lv2:index " << index++ << " ;\n"
              "        lv2:symbol " << quoted (ranged->getParameterID()) << " ; lv2:name " << quoted (ranged->getName (256)) << " ;\n"
              "        lv2:default " << number (ranged->convertFrom0to1 (ranged->getDefaultValue())) << " ;\n"
              "        lv2:minimum " << number (range.start) << " ; lv2:maximum " << number (range.end);

        // The parameter's class picks the extra properties. A ranged parameter that is neither
        // bool, choice nor float keeps just its default and range.
        if (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr)
        {
            os << " ;\n        lv2:portProperty lv2:toggled";
        }
        else if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
        {
            os << " ;\n        lv2:portProperty lv2:integer , lv2:enumeration ;\n        lv2:scalePoint ";
            // The value of a scale point is the position in the choice list, so three choices give
            // 0, 1 and 2. Reordering the choices changes what a stored value selects.
            for (int i = 0; i < choice->choices.size(); ++i)
                os << (i > 0 ? " , " : "") << "[ rdfs:label " << quoted (choice->choices[i]) << " ; rdf:value " << i << " ]";
        }
        else if (auto* number = dynamic_cast<juce::AudioParameterFloat*> (ranged))
        {
            os << portProperties (*number);
        }
        os << "\n    ]";
    }
    // The host's transport (whether it plays), after every parameter port.
    os << " , [\n"
          "        a lv2:InputPort , atom:AtomPort ; lv2:index " << index++ << " ;\n"
          "        lv2:symbol \"transport\" ; lv2:name \"Transport\" ;\n"
          "        atom:bufferType atom:Sequence ;\n"
          "        atom:supports <http://lv2plug.in/ns/ext/time#Position> ;\n"
          "        lv2:portProperty lv2:connectionOptional\n"
          "    ]";
    // The host's free-wheeling flag: on while it renders offline (an export).
    os << " , [\n"
          "        a lv2:InputPort , lv2:ControlPort ; lv2:index " << index++ << " ;\n"
          "        lv2:symbol \"freewheel\" ; lv2:name \"Free-wheeling\" ;\n"
          "        lv2:default 0 ; lv2:minimum 0 ; lv2:maximum 1 ;\n"
          "        lv2:designation lv2:freeWheeling ;\n"
          "        lv2:portProperty lv2:toggled , lv2:connectionOptional , pprops:notOnGUI\n"
          "    ]";
    os << " .\n";
    return os.str();
}

/** The preset's URI below the plug-in's: its name in lower case, other characters as dashes. */
std::string presetUri (const orbane::FactoryPreset& preset)
{
    std::string slug;
    for (const char* c = preset.name; *c != 0; ++c)
    {
        // std::isalnum and std::tolower need a value in the range of unsigned char; a plain char
        // can be negative for a non-ASCII byte. Those bytes count as separators here through the
        // test against 0x80.
        const auto u = (unsigned char) *c;
        if (std::isalnum (u) && u < 0x80)
            slug += (char) std::tolower (u);
        else if (! slug.empty() && slug.back() != '-')
            slug += '-';
    }
    // "Vocal Air (Soft)" has become "vocal-air-soft-" by now: the space and the bracket share one
    // dash, and the dash from the closing bracket is dropped here. Names that differ just in case
    // or punctuation would get the same URI, and renaming a preset changes its URI.
    while (! slug.empty() && slug.back() == '-')
        slug.pop_back();
    return ORBANE_LV2_URI "/presets/" + slug;
}

// Every preset lists all parameter ports, so applying one resets what it does not change.
std::string presetsTurtle (juce::AudioProcessor& processor)
{
    std::ostringstream os;
    os << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

    for (std::size_t i = 0; i < orbane::numFactoryPresets(); ++i)
    {
        const auto& preset = orbane::factoryPresets()[i];
        os << "\n<" << presetUri (preset) << ">\n"
              "    a pset:Preset ;\n"
              "    lv2:appliesTo <" ORBANE_LV2_URI "> ;\n"
              "    rdfs:label " << quoted (juce::String::fromUTF8 (preset.name)) << " ;\n"
              "    rdfs:comment " << quoted (juce::String::fromUTF8 (preset.description)) << " ;\n"
              "    lv2:port ";
        // A flag rather than the loop position decides on the comma, because the first parameters
        // of the list may be skipped.
        bool first = true;
        for (auto* p : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (ranged == nullptr)
                continue;
            os << (first ? "" : " , ") << "[\n        lv2:symbol " << quoted (ranged->getParameterID())
               << " ; pset:value " << number (orbane::factoryPresetPlainValue (preset, *ranged)) << "\n    ]";
            first = false;
        }
        os << " .\n";
    }
    return os.str();
}

// Hosts read the manifest first and follow rdfs:seeAlso for the details, so it holds little more
// than URIs and types. The file names in it have to match the ones main writes.
std::string manifestTurtle()
{
    std::string s = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                    "<" ORBANE_LV2_URI ">\n"
                    "    a lv2:Plugin ;\n"
                    "    lv2:binary <Orbane.so> ;\n"
                    "    rdfs:seeAlso <Orbane.ttl> .\n";
    for (std::size_t i = 0; i < orbane::numFactoryPresets(); ++i)
        s += "\n<" + presetUri (orbane::factoryPresets()[i]) + ">\n"
             "    a pset:Preset ;\n"
             "    lv2:appliesTo <" ORBANE_LV2_URI "> ;\n"
             "    rdfs:seeAlso <presets.ttl> .\n";
    return s;
}

bool writeFile (const juce::File& file, const std::string& text)
{
    // Binary mode keeps the line ends as they are in the text, and trunc replaces the file of an
    // earlier run.
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool> (out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: orbane-lv2-ttl BUNDLE-DIR\n");
        return 2;
    }

    // A relative argument is resolved against the working directory; an absolute path is taken as
    // it is.
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());

    const std::string manifest = manifestTurtle();

    std::string plugin = pluginTurtle (*processor);
    // The scale points use rdf:value, so the rdf: prefix has to be declared ahead of them. The
    // text searched for must stay in pluginTurtle: without it find returns npos and insert throws.
    plugin.insert (plugin.find ("@prefix rdfs:"), "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n");

    // An existing directory counts as success, so the tool can run again on the same bundle. The
    // chain stops at the first failure and leaves the files written before it in place.
    if (! bundle.createDirectory() || ! writeFile (bundle.getChildFile ("manifest.ttl"), manifest)
        || ! writeFile (bundle.getChildFile ("Orbane.ttl"), plugin)
        || ! writeFile (bundle.getChildFile ("presets.ttl"), presetsTurtle (*processor)))
    {
        std::fprintf (stderr, "orbane-lv2-ttl: cannot write to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
