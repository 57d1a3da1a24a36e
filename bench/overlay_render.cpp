// Cost of one overlay frame with a page open, from the game's input to the
// exported draw lists; the goal is under 1 ms.
#include <benchmark/benchmark.h>

#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"

namespace {

// Fixed answers; nothing is saved or sent anywhere.
class QuietHost final : public avq::OverlayHost {
public:
    // No input manager: the only input the timed frames get is the mouse position passed to
    // overlay.mouseMove.
    avq::InputManager* input() override { return nullptr; }
    int32_t overlayToggleKey() override { return 280; }
    void setOverlayToggleKey(int32_t) override {}
    void setControlKey(const std::string&, int32_t) override {}
    bool bootLogoOnSpawn() override { return true; }
    void setBootLogoOnSpawn(bool) override {}
    avq::HostActions& hostActions() override { return actions; }
    avq::ConfiguratorLink configuratorLink() override { return {true, 5761, 1, "ws://localhost:5761"}; }
    avq::ConfiguratorInfo serverConfiguratorInfo() override { return {}; }
    bool setConfiguratorOpen(bool) override { return false; }
    void rebootFirmware() override {}
    // Built fresh on each call, so the About page shows the same text every frame.
    avq::AboutFacts aboutFacts() override {
        avq::AboutFacts f;
        f.version = "1.5.1";
        f.commit = "0123456789abcdef0123456789abcdef01234567";
        f.commitDate = f.buildDate = "2025-03-05";
        f.firmware = {"89abcdef0123456789abcdef0123456789abcdef", false, "2025-01-02", 0};
        f.target = f.firmware;
        f.appName = "bench";
        return f;
    }
    // The text is copied into clipboard, so the pointer clipboardText returns stays valid only
    // until the next set.
    void setClipboardText(const char* text) override { clipboard = text; }
    const char* clipboardText() override { return clipboard.c_str(); }
    void openUrl(const std::string&) override {}

    // hostActions returns a reference to this member, so it lives exactly as long as the host.
    avq::HostActions actions;
    std::string clipboard;
};

// Opens the overlay on the given page at 1920 x 1080, renders four untimed frames, then times one
// frame per iteration with the mouse moved first. Only the last timed frame's vertex count is
// reported.
void renderPage(benchmark::State& state, avq::Overlay::Page page) {
    QuietHost host;
    avq::Overlay overlay(host);
    overlay.setDisplay(1920, 1080, 1);
    overlay.setOpen(true);
    overlay.requestedPage = page;
    // Untimed frames first, so work done only on the first frames stays out of the measure.
    for (int i = 0; i < 4; ++i) overlay.render(1.0f / 60);
    int64_t vertices = 0;
    float x = 0;
    for (auto _ : state) {
        // The mouse moves every frame, as a game reports it.
        x = x > 1800 ? 0 : x + 7;
        overlay.mouseMove(x, 500);
        const avq::DrawData* data = overlay.render(1.0f / 60);
        vertices = data->totalVertexCount;
        benchmark::DoNotOptimize(data);
    }
    state.counters["vertices"] = static_cast<double>(vertices);
}

void BM_OverlayRenderAbout(benchmark::State& state) { renderPage(state, &avq::Overlay::aboutPage); }
void BM_OverlayRenderConfigurator(benchmark::State& state) { renderPage(state, &avq::Overlay::configuratorPage); }
BENCHMARK(BM_OverlayRenderAbout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayRenderConfigurator)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
