/*
 * Collects the server's defaults and its source list over a mainloop and connection that exist
 * only for the length of one call. Once the context is ready, two requests go out, and
 * Query::pending counts the answers still owed. The server-info answer can add a third request,
 * for the default sink's info, which is how the sink's monitor is found. The loop ends when the
 * count reaches zero, the context fails, or about 2 seconds pass; the connection is then torn down
 * in every case before a snapshot or an error is returned.
 */
#include "platform/linux/pulse/PulseServer.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace quillory::lnx {
namespace {

constexpr auto kTimeout = std::chrono::seconds(2);

struct Query {
  PulseSnapshot snapshot;
  int pending = 0;  // answers still expected
  bool failed = false;
};

void onServerInfo(pa_context* c, const pa_server_info* info, void* userdata);

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (eol) {
    // Only the end-of-list call settles the sink request, and a failed lookup here just leaves
    // defaultSinkMonitor empty.
    --q->pending;
    return;
  }
  if (info && info->monitor_source_name) q->snapshot.defaultSinkMonitor = info->monitor_source_name;
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (eol) {
    // A negative end marks a failed listing, which fails the whole query.
    if (eol < 0) q->failed = true;
    --q->pending;
    return;
  }
  if (!info || !info->name) return;
  // A source without a description is shown under its name.
  q->snapshot.sources.push_back({info->name, info->description ? info->description : info->name,
                                 info->monitor_of_sink != PA_INVALID_INDEX});
}

void onServerInfo(pa_context* c, const pa_server_info* info, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (info) {
    if (info->default_source_name) q->snapshot.defaultSource = info->default_source_name;
    if (info->default_sink_name) {
      q->snapshot.defaultSink = info->default_sink_name;
      // Counted before this callback's own decrement below, so the loop waits for the sink's
      // answer: 2 becomes 3, then 2 here, 1 after the source list ends, and 0 when the sink answer
      // ends.
      ++q->pending;
      if (auto* op = pa_context_get_sink_info_by_name(c, info->default_sink_name, onSinkInfo, q))
        pa_operation_unref(op);
      else
        --q->pending;
    }
  } else {
    q->failed = true;
  }
  --q->pending;
}

}  // namespace

Result<PulseSnapshot> queryPulseServer() {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Quillory");
  Query q;
  bool asked = false;
  std::string problem;
  // A failed connect leaves problem set, so the loop is skipped entirely.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    problem = pa_strerror(pa_context_errno(context));
  auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (problem.empty()) {
    auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      problem = pa_strerror(pa_context_errno(context));
      break;
    }
    if (state == PA_CONTEXT_READY && !asked) {
      asked = true;
      // The requests are sent only once, on the first turn that finds the context ready.
      q.pending = 2;
      if (auto* op = pa_context_get_server_info(context, onServerInfo, &q)) pa_operation_unref(op);
      if (auto* op = pa_context_get_source_info_list(context, onSourceInfo, &q)) pa_operation_unref(op);
    }
    if (asked && q.pending <= 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      problem = "no answer";
      break;
    }
    // Wait at most 50 ms per turn, so the deadline is honoured.
    if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 ||
        pa_mainloop_dispatch(loop) < 0) {
      problem = "the connection broke";
      break;
    }
  }
  // Runs on every path, including after a problem.
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  if (!problem.empty()) return fail("The sound server is not available (" + problem + ").");
  // Checked only after the connection itself went well.
  if (q.failed) return fail("The sound server did not list its devices.");
  return q.snapshot;
}

}  // namespace quillory::lnx
