// GoogleTest entry point with the framework initialised, so that processors,
// timers and components can be created by any test.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;

    // Every editor a test creates carries the update pill, which may check for
    // updates: each run keeps that check off, in a folder of its own, pointed
    // at the loopback interface. Tests of the check set their own.
    const auto updates = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("vedodu-tests-" + juce::Uuid().toString());
    updates.createDirectory();
    updates.getChildFile ("state.json").replaceWithText ("{\"enabled\": false}\n");
    ::setenv ("OMBRIK_UPDATE_DIR", updates.getFullPathName().toRawUTF8(), 1);
    ::setenv ("OMBRIK_UPDATE_FEED", "http://127.0.0.1:9/updates.json", 1);

    const auto result = RUN_ALL_TESTS();

    updates.deleteRecursively();
    return result;
}
