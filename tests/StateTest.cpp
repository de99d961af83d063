#include "PluginProcessor.h"
#include "StateBlob.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

namespace
{
/** A blob in the framework's wrapper around the given text; the length field can be forced. */
juce::MemoryBlock makeBlob (const juce::String& xmlText, std::optional<juce::int32> lengthField = {}, juce::uint32 magic = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt (static_cast<int> (magic));
    const auto utf8 = xmlText.toRawUTF8();
    const auto textBytes = static_cast<int> (std::strlen (utf8));
    out.writeInt (lengthField.value_or (textBytes));
    out.write (utf8, static_cast<size_t> (textBytes));
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::map<juce::String, float> snapshot (VelunoraAudioProcessor& processor)
{
    std::map<juce::String, float> values;

    for (const auto* id : ParamIDs::all)
        values[id] = TestSignals::getParameter (processor, id);

    return values;
}

/** A non-default value for every parameter, in its own units. */
const std::map<juce::String, float>& changedValues()
{
    static const std::map<juce::String, float> values { { ParamIDs::preOn, 1 }, { ParamIDs::compOn, 0 }, { ParamIDs::compAmount, 72.5f }, { ParamIDs::compMake, 10.1f }, { ParamIDs::compRatio, 2 }, { ParamIDs::compScHpf, 12 }, { ParamIDs::compMix, 55.5f }, { ParamIDs::toneOn, 0 }, { ParamIDs::toneTilt, 3.3f }, { ParamIDs::satOn, 0 }, { ParamIDs::satWarmth, 99.9f }, { ParamIDs::satType, 1 }, { ParamIDs::outGain, -7.5f }, { ParamIDs::outLimiter, 0 }, { ParamIDs::outCeiling, -2.7f } };
    return values;
}

void setAll (VelunoraAudioProcessor& processor, const std::map<juce::String, float>& values)
{
    for (const auto& [id, value] : values)
        TestSignals::setParameter (processor, id.toRawUTF8(), value);
}

void expectValues (VelunoraAudioProcessor& processor, const std::map<juce::String, float>& expected)
{
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (TestSignals::getParameter (processor, id.toRawUTF8()), value, 1.0e-4f) << id;
}

juce::String paramsXml (const juce::String& rootTag, const juce::String& rootAttributes, const juce::String& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + rootTag + rootAttributes + ">" + children + "</" + rootTag + ">";
}

juce::String child (const juce::String& id, const juce::String& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}
} // namespace

TEST (State, FreshBlobHasTheWrapperLayoutAndDefaults)
{
    VelunoraAudioProcessor processor;
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_EQ (xml->getStringAttribute ("stateVersion"), "1");
    EXPECT_EQ (xml->getNumChildElements(), 15);

    const std::map<juce::String, float> defaults { { ParamIDs::preOn, 0 }, { ParamIDs::compOn, 1 }, { ParamIDs::compAmount, 35 }, { ParamIDs::compMake, 25 }, { ParamIDs::compRatio, 0 }, { ParamIDs::compScHpf, 80 }, { ParamIDs::compMix, 100 }, { ParamIDs::toneOn, 1 }, { ParamIDs::toneTilt, 50 }, { ParamIDs::satOn, 1 }, { ParamIDs::satWarmth, 30 }, { ParamIDs::satType, 0 }, { ParamIDs::outGain, 0 }, { ParamIDs::outLimiter, 1 }, { ParamIDs::outCeiling, -1 } };

    for (auto* element : xml->getChildIterator())
    {
        EXPECT_EQ (element->getTagName(), "PARAM");
        const auto id = element->getStringAttribute ("id");
        ASSERT_EQ (defaults.count (id), 1u) << id;
        EXPECT_FLOAT_EQ (static_cast<float> (element->getDoubleAttribute ("value")), defaults.at (id)) << id;
    }
}

TEST (State, RoundTripRestoresEveryParameter)
{
    VelunoraAudioProcessor source;
    setAll (source, changedValues());
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    VelunoraAudioProcessor restored;
    restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    expectValues (restored, changedValues());

    // Saving again gives the same bytes.
    juce::MemoryBlock again;
    restored.getStateInformation (again);
    EXPECT_EQ (again, blob);
}

TEST (State, UnacceptableBlobsChangeNothing)
{
    const auto valid = paramsXml ("PARAMETERS", "", child (ParamIDs::compAmount, "90"));
    auto truncatedXml = valid.substring (0, valid.length() / 2);

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };

    auto tooShort = makeBlob (valid);
    tooShort.setSize (8);
    auto invalidUtf8 = makeBlob (valid);
    static_cast<char*> (invalidUtf8.getData())[30] = static_cast<char> (0xC3); // lead byte without continuation

    // "9" then an overlong two-byte form of "0": lenient decoding would read the value 90.
    auto overlongUtf8 = makeBlob (paramsXml ("PARAMETERS", "", child (ParamIDs::compAmount, "9~~")));
    {
        auto* bytes = static_cast<char*> (overlongUtf8.getData());
        auto* marker = std::strstr (bytes + 8, "~~");
        marker[0] = static_cast<char> (0xC0);
        marker[1] = static_cast<char> (0xB0);
    }

    auto zeroFirst = makeBlob (" " + valid);
    static_cast<char*> (zeroFirst.getData())[8] = 0;

    juce::String deep;
    for (int i = 0; i < 5000; ++i)
        deep << "<a>";

    const std::vector<Case> cases {
        { "eight bytes", tooShort },
        { "empty", juce::MemoryBlock() },
        { "wrong magic", makeBlob (valid, {}, 0x21324357) },
        { "length zero", makeBlob (valid, 0) },
        { "negative length", makeBlob (valid, -5) },
        { "cut XML", makeBlob (truncatedXml) },
        { "not XML", makeBlob ("hello") },
        { "other root", makeBlob (paramsXml ("SETTINGS", "", child (ParamIDs::compAmount, "90"))) },
        { "text starting with zero", zeroFirst },
        { "cut inside the root tag", makeBlob ("<?xml version=\"1.0\"?> <PARAMETERS stateVersion=\"1\"") },
        { "invalid UTF-8", invalidUtf8 },
        { "overlong UTF-8", overlongUtf8 },
        { "document type", makeBlob ("<?xml version=\"1.0\"?><!DOCTYPE PARAMETERS [<!ENTITY a \"90\">]><PARAMETERS><PARAM id=\"comp_amount\" value=\"&a;\"/></PARAMETERS>") },
        { "deep nesting", makeBlob ("<PARAMETERS>" + deep) },
        { "repeated attribute", makeBlob (paramsXml ("PARAMETERS", "", "<PARAM id=\"comp_amount\" value=\"90\" value=\"10\"/>")) },
        // A quote where '=' belongs: the parser gives up there and reads on; the quoted stretch
        // must not hide the name that follows from the scan.
        // The framework's parser never returns from an instruction followed by text.
        { "processing instruction before text", makeBlob (paramsXml ("PARAMETERS", "", "<?note?>text" + child (ParamIDs::compAmount, "90"))) },
        { "stray quote, then a bad name", makeBlob (paramsXml ("PARAMETERS", "", "<PARAM id=\"comp_amount\" val'ue=\"90\"/><PARAM 9a=\"1\"/><PARAM id='sat_type' value=\"1\"/>")) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelunoraAudioProcessor processor;
        setAll (processor, changedValues());
        processor.setStateInformation (c.blob.getData(), static_cast<int> (c.blob.getSize()));
        expectValues (processor, changedValues());
    }

    VelunoraAudioProcessor processor;
    processor.setStateInformation (nullptr, 100);
    processor.setStateInformation (valid.toRawUTF8(), -1);
    EXPECT_FLOAT_EQ (TestSignals::getParameter (processor, ParamIDs::compAmount), 35.0f);
}

TEST (State, AcceptedVariantsApplyAsVersionOne)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };

    const auto children = child (ParamIDs::compAmount, "90") + child (ParamIDs::satType, "1");
    const auto xml = paramsXml ("PARAMETERS", " stateVersion=\"1\"", children);

    const std::vector<Case> cases {
        { "lower-case root", makeBlob (paramsXml ("parameters", "", children)) },
        { "version 2", makeBlob (paramsXml ("PARAMETERS", " stateVersion=\"2\"", children)) },
        { "no version", makeBlob (paramsXml ("PARAMETERS", "", children)) },
        { "length beyond the data", makeBlob (xml, 1 << 30) },
        { "comments inside tags", makeBlob (paramsXml ("PARAMETERS", "", "<PARAM <!-- by hand --> id=\"comp_amount\" <!-- was 35 --> value=\"90\"/>" + child (ParamIDs::satType, "1"))) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelunoraAudioProcessor processor;
        processor.setStateInformation (c.blob.getData(), static_cast<int> (c.blob.getSize()));
        EXPECT_FLOAT_EQ (TestSignals::getParameter (processor, ParamIDs::compAmount), 90.0f);
        EXPECT_FLOAT_EQ (TestSignals::getParameter (processor, ParamIDs::satType), 1.0f);
    }
}

TEST (State, ChildrenAreAppliedOneByOne)
{
    VelunoraAudioProcessor processor;
    setAll (processor, changedValues());

    // No child for out_ceiling, an unknown child, and comp_make without a value.
    const auto blob = makeBlob (paramsXml ("PARAMETERS", " stateVersion=\"1\"", child (ParamIDs::compAmount, "12") + child ("no_such_id", "5") + "<PARAM id=\"comp_make\"/>"));
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

    EXPECT_FLOAT_EQ (TestSignals::getParameter (processor, ParamIDs::compAmount), 12.0f);
    EXPECT_FLOAT_EQ (TestSignals::getParameter (processor, ParamIDs::compMake), 25.0f); // its default
    EXPECT_FLOAT_EQ (TestSignals::getParameter (processor, ParamIDs::outCeiling), changedValues().at (ParamIDs::outCeiling));
}

TEST (State, NonFiniteValuesActAsAbsent)
{
    for (const auto* text : { "nan", "NaN", "inf", "-inf", "1e999", "-1e39" })
    {
        SCOPED_TRACE (text);
        VelunoraAudioProcessor processor;
        setAll (processor, changedValues());

        const auto blob = makeBlob (paramsXml ("PARAMETERS", "", child (ParamIDs::compAmount, text) + child (ParamIDs::compMix, "20")));
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

        EXPECT_FLOAT_EQ (TestSignals::getParameter (processor, ParamIDs::compAmount), changedValues().at (ParamIDs::compAmount));
        EXPECT_FLOAT_EQ (TestSignals::getParameter (processor, ParamIDs::compMix), 20.0f);
    }
}

TEST (State, ValuesAreStoredAsTheParametersHoldThem)
{
    // Out of range, off the step or not a number: each parameter holds the nearest legal value,
    // and the next save writes exactly that, so saving, loading and saving again is stable.
    struct Case
    {
        const char* id;
        const char* written;
        float held;
    };

    const Case cases[] { { ParamIDs::compRatio, "-6", 0.0f }, { ParamIDs::compRatio, "7", 2.0f }, { ParamIDs::compAmount, "250", 100.0f }, { ParamIDs::compAmount, "12.34", 12.3f }, { ParamIDs::compAmount, "35.04", 35.0f }, { ParamIDs::outGain, "-99", -24.0f }, { ParamIDs::toneOn, "0.2", 0.0f }, { ParamIDs::satWarmth, "warm", 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + "=" + c.written);
        VelunoraAudioProcessor processor;

        // Moved once and brought to the value it will hold, as in a session; the blob then
        // does not move the parameter, so nothing but the loader can correct the tree.
        auto* parameter = processor.apvts.getParameter (c.id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.held) > 0.5f ? 0.0f : 1.0f);
        TestSignals::setParameter (processor, c.id, c.held);

        const auto blob = makeBlob (paramsXml ("PARAMETERS", "", child (c.id, c.written)));
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        EXPECT_NEAR (TestSignals::getParameter (processor, c.id), c.held, 1.0e-5f);

        juce::MemoryBlock first, second;
        processor.getStateInformation (first);
        processor.setStateInformation (first.getData(), static_cast<int> (first.getSize()));
        processor.getStateInformation (second);
        EXPECT_EQ (first, second);

        const auto xml = juce::AudioProcessor::getXmlFromBinary (first.getData(), static_cast<int> (first.getSize()));
        ASSERT_NE (xml, nullptr);
        EXPECT_NEAR (static_cast<float> (xml->getChildByAttribute ("id", c.id)->getDoubleAttribute ("value")), c.held, 1.0e-5f);
    }
}

TEST (State, ExtraRootAttributeIsCarriedBackWithVersionOne)
{
    VelunoraAudioProcessor processor;
    const auto blob = makeBlob (paramsXml ("PARAMETERS", " stateVersion=\"7\" colour=\"blue\"", child (ParamIDs::compAmount, "40")));
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("colour"), "blue");
    EXPECT_EQ (xml->getStringAttribute ("stateVersion"), "1");
    EXPECT_EQ (xml->getNumChildElements(), 15); // the missing parameters got their children back
}

TEST (State, RandomAndMutatedBlobsNeverCrashAndRejectedOnesChangeNothing)
{
    VelunoraAudioProcessor source;
    setAll (source, changedValues());
    juce::MemoryBlock valid;
    source.getStateInformation (valid);

    juce::Random random (2024);
    VelunoraAudioProcessor processor;
    int accepted = 0;

    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock blob;

        if (round % 3 == 0)
        {
            // Pure noise, sometimes with the right magic so the length and text paths run.
            blob.setSize (static_cast<size_t> (random.nextInt (200)));
            random.fillBitsRandomly (blob.getData(), blob.getSize());

            if (blob.getSize() >= 4 && random.nextBool())
                std::memcpy (blob.getData(), "VC2!", 4);
        }
        else
        {
            // A valid blob with a few bytes flipped, cut or its length field changed.
            blob = valid;
            auto* bytes = static_cast<juce::uint8*> (blob.getData());

            for (int flips = random.nextInt (6); --flips >= 0;)
                bytes[random.nextInt (static_cast<int> (blob.getSize()))] = static_cast<juce::uint8> (random.nextInt (256));

            if (random.nextInt (4) == 0)
                blob.setSize (static_cast<size_t> (random.nextInt (static_cast<int> (blob.getSize()))));
        }

        const auto before = snapshot (processor);
        const auto acceptable = StateBlob::read (blob.getData(), static_cast<int> (blob.getSize())) != nullptr;
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        const auto after = snapshot (processor);

        if (! acceptable)
            EXPECT_EQ (before, after) << "round " << round;
        else
            ++accepted;

        for (const auto* id : ParamIDs::all)
        {
            const auto value = after.at (id);
            const auto& range = processor.apvts.getParameter (id)->getNormalisableRange();
            ASSERT_TRUE (std::isfinite (value)) << id << " round " << round;
            ASSERT_GE (value, range.start) << id;
            ASSERT_LE (value, range.end) << id;
        }
    }

    // The mutations must exercise both outcomes, or the loop proves little.
    EXPECT_GT (accepted, 100);
    EXPECT_LT (accepted, 2900);
}
