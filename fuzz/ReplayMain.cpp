// Runs a fuzz target over files and folders of inputs, once each: the fuzz
// corpus as a regression test, under whatever sanitizers the build has.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    int inputs = 0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::File given (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        auto files =
            given.isDirectory() ? given.findChildFiles (juce::File::findFiles, true) : juce::Array<juce::File>{given};
        files.sort();

        for (const auto& file : files)
        {
            juce::MemoryBlock bytes;

            if (!file.loadFileAsData (bytes))
            {
                std::fprintf (stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
                return 1;
            }

            // libFuzzer never hands over a null pointer, even for an empty input.
            static const uint8_t none = 0;
            LLVMFuzzerTestOneInput (bytes.getSize() > 0 ? static_cast<const uint8_t*> (bytes.getData()) : &none,
                                    bytes.getSize());
            ++inputs;
        }
    }

    std::printf ("replayed %d inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
