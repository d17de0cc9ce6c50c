#include "EmptyMidiEffect.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new emptyeffect::EmptyMidiEffect(); }
