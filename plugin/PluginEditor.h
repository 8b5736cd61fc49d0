#pragma once

#include "BlockWatch.h"
#include "PluginProcessor.h"

#include <VmWidgets.h>

//==============================================================================
/**
    The Vedodu window: a one-unit rack titled "Vedodu" with the DRIVE knob in
    Input, IRON and AIR in Tone, the VU meter, the saturation lamp and the
    TRANSFORMER caption in Output, and the IN switch in the title band. The
    base's 33 ms tick feeds the meter and the lamp.
*/
class RazuvoRevozi final : public VmEditorBase
{
public:
    explicit RazuvoRevozi (ZidavoProcessor& p);
    ~RazuvoRevozi() override;

    //==============================================================================
    void resized() override;

    /**
        Hands the output level to the meter and lights the lamp from the
        saturation figure; while no audio arrives, both read as silence.
    */
    void tick() override;

    //==============================================================================
    /** The controls, for inspection; the editor owns them. */
    VmToggle& getInSwitch() noexcept { return inSwitch; }
    VmKnob& getDriveKnob() noexcept { return driveKnob; }
    VmKnob& getIronKnob() noexcept { return ironKnob; }
    VmKnob& getAirKnob() noexcept { return airKnob; }
    VuMeter& getMeter() noexcept { return meter; }
    VmLamp& getLamp() noexcept { return lamp; }
    VmCaption& getCaption() noexcept { return transformerCaption; }
    const RackPanel& getRack() const noexcept { return rack; }

    /** What decides whether audio still arrives; a test may set its clock. */
    BlockWatch& getBlockWatch() noexcept { return blockWatch; }

    /** The rack's display scale, 1 to 1.5. */
    float getScale() const noexcept { return scale; }

protected:
    /** The IN switch: the update pill ends beside it, wherever it is laid out. */
    juce::Rectangle<int> pillNeighbour() const override;

private:
    ZidavoProcessor& zidavoProcessor;

    VmToggle inSwitch;
    VmKnob driveKnob;
    VmKnob ironKnob;
    VmKnob airKnob;
    VuMeter meter;
    VmLamp lamp;
    VmCaption transformerCaption;

    int lampHold = 0;
    bool lampHot = false;
    BlockWatch blockWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RazuvoRevozi)
};
