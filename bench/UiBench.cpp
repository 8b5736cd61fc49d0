// Cost of the faceplate: rendered cold (what a resize or a scale change pays)
// and repainted warm (what every other repaint pays: one blit of the cache).

#include <VmWidgets.h>
#include <benchmark/benchmark.h>

namespace
{
juce::Array<RackPanel::Section> vedoduSections()
{
    return {RackPanel::Section{{44, 56, 170, 250}, "Input", true},
            RackPanel::Section{{224, 56, 212, 250}, "Tone", true},
            RackPanel::Section{{446, 56, 230, 250}, "Output", true}};
}

const juce::String subtitle = juce::String::fromUTF8 ("CONSOLE INPUT \xc2\xb7 IRON + AIR");

/** Renders the whole faceplate into a fresh cache every time, at scale range(0) / 100. */
void BM_FaceplateCold (benchmark::State& state)
{
    const auto scale = (float) state.range (0) / 100.0f;
    const juce::Rectangle<int> area (0, 0, 720, 320);
    const auto finish = Vm::vedoduFinish();
    const Vm::FaceplateLabels labels{"Vedodu", subtitle, "VELMORA", "VEDODU   v1.2.1"};
    const auto sections = vedoduSections();

    juce::Image target (juce::Image::ARGB, juce::roundToInt (720 * scale), juce::roundToInt (320 * scale), false);

    for (auto _ : state)
    {
        juce::Image cache;
        float cacheScale = 0.0f;
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        paintCached (g, area, true, cache, cacheScale,
                     [&] (juce::Graphics& cg) { Vm::paintFaceplate (cg, 720, 320, finish, labels, sections); });
        benchmark::DoNotOptimize (cache.getPixelData());
    }
}

/** Repaints a rack panel whose faceplate is already cached. */
void BM_FaceplateWarm (benchmark::State& state)
{
    const auto scale = (float) state.range (0) / 100.0f;
    RackPanel panel ("Vedodu", subtitle, Vm::vedoduFinish());
    panel.setSize (720, 320);
    panel.setSections (vedoduSections());

    juce::Image target (juce::Image::ARGB, juce::roundToInt (720 * scale), juce::roundToInt (320 * scale), false);
    const auto paint = [&]
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        panel.paintEntireComponent (g, false);
    };

    paint();

    for (auto _ : state)
    {
        paint();
        benchmark::DoNotOptimize (target.getPixelData());
    }
}
} // namespace

BENCHMARK (BM_FaceplateCold)->Arg (100)->Arg (150)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FaceplateWarm)->Arg (100)->Arg (150)->Unit (benchmark::kMicrosecond);
