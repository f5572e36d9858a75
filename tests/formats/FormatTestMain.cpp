// The format tests run with a temporary HOME whose settings file turns the update check off,
// and with the framework's message thread on the main thread, as plug-in hosts have it.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "TestHome.h"

int main (int argc, char** argv)
{
    const orbane::test::ScopedTestHome home ("orbane-formats-home");
    const juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
