/*
 * Lists Wayland outputs over a connection of its own. It binds each wl_output global at version 2
 * and gathers geometry, current mode and scale in two round trips, then turns the sizes into
 * logical units. getShareableContent does this on a detached thread and reports the outputs as
 * displays, leaving windows to the portal's chooser.
 */
#include "platform/linux/wayland/WaylandShareableContent.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <thread>

namespace quillory::lnx {
namespace {

// Per-output state that the listeners fill in; the proxy is destroyed once listing ends.
struct Listed {
  WaylandOutput output;
  wl_output* proxy = nullptr;
  int modeWidth = 0, modeHeight = 0;
  bool sideways = false;
};

const wl_output_listener kOutputListener = {
    .geometry =
        [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
           int32_t transform) {
          auto* l = static_cast<Listed*>(data);
          l->output.frame.x = x;
          l->output.frame.y = y;
          l->sideways = transform % 2 == 1;  // 90 and 270 degrees, flipped or not
        },
    .mode =
        [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
          auto* l = static_cast<Listed*>(data);
          // Only the current mode counts; other modes the output announces are ignored.
          if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
          l->modeWidth = width;
          l->modeHeight = height;
        },
    .done = [](void*, wl_output*) {},
    .scale = [](void* data, wl_output*,
                int32_t factor) { static_cast<Listed*>(data)->output.scale = factor; },
    .name = nullptr,
    .description = nullptr,
};

const wl_registry_listener kRegistryListener = {
    .global =
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
          // Outputs older than version 2 are skipped, since they lack the scale and done events.
          if (std::string_view(interface) != wl_output_interface.name || version < 2) return;
          auto* outputs = static_cast<std::vector<Listed>*>(data);
          outputs->push_back({});
          outputs->back().output.id = name;
          // Version 2 has every event read here (scale, done); later ones add names only.
          outputs->back().proxy =
              static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
        },
    .global_remove = [](void*, wl_registry*, uint32_t) {},
};

}  // namespace

std::optional<std::vector<WaylandOutput>> listWaylandOutputs() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  std::vector<Listed> listed;
  listed.reserve(64);  // listeners keep pointers into it: no reallocation while listing
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &listed);
  wl_display_roundtrip(display);  // the globals
  for (auto& l : listed) wl_output_add_listener(l.proxy, &kOutputListener, &l);
  wl_display_roundtrip(display);  // their geometry, mode and scale
  std::vector<WaylandOutput> out;
  for (auto& l : listed) {
    // Every proxy is destroyed, including those of outputs dropped below.
    wl_output_destroy(l.proxy);
    const int scale = std::max(1, l.output.scale);
    // A scale of 0 or none counts as 1. For example, a 3840×2160 mode at scale 2, turned 90
    // degrees, becomes 1920×1080 swapped to 1080 wide and 1920 high. An output without a current
    // mode stays at 0 and is skipped.
    double w = l.modeWidth / double(scale), h = l.modeHeight / double(scale);
    if (l.sideways) std::swap(w, h);
    if (w <= 0 || h <= 0) continue;
    l.output.scale = scale;
    l.output.frame.width = w;
    l.output.frame.height = h;
    out.push_back(l.output);
  }
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return out;
}

void WaylandShareableContent::getShareableContent(bool, bool, Completion completion) {
  // Both flags are ignored; the completion runs on the detached thread, not on the caller's.
  std::thread([completion = std::move(completion)] {
    auto outputs = listWaylandOutputs();
    if (!outputs) return completion(fail("Cannot list what can be recorded: no Wayland compositor answers."));
    ShareableContentSnapshot snap;
    // The display's width and height are the logical size, the same as its frame.
    for (const auto& o : *outputs) snap.displays.push_back({o.id, o.frame.width, o.frame.height, o.frame});
    snap.chooserPicksWindows = true;
    completion(std::move(snap));
  }).detach();
}

std::uint32_t WaylandShareableContent::mainDisplayID() const {
  auto outputs = listWaylandOutputs();
  // 0 when no compositor answers or no output is listed; otherwise the first output the registry
  // announced.
  return outputs && !outputs->empty() ? outputs->front().id : 0;
}

}  // namespace quillory::lnx
