/*
 * Routes printf-style messages to the one installed writer: debug and warning pass their arguments
 * to emit, which asks the writer about level and domain before formatting anything, then measures,
 * formats and hands over the text.
 */
#include "platform/Log.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace quillory::log {

namespace {

std::atomic<Writer*> installed{nullptr};

void emit(Level level, const char* domain, const char* format, std::va_list args) {
  Writer* writer = installed.load(std::memory_order_acquire);
  if (!writer || !writer->wants(level, domain)) return;
  std::va_list measure;
  // Measuring consumes a va_list, so it runs on a copy and the original stays usable for the real
  // formatting.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // A negative length means formatting failed; the message is dropped.
  if (length < 0) return;
  std::string message(static_cast<std::size_t>(length), '\0');
  // The size plus one leaves room for the terminating null that vsnprintf writes, which
  // std::string keeps past its size.
  std::vsnprintf(message.data(), message.size() + 1, format, args);
  writer->write(level, domain, message.c_str());
}

}  // namespace

Writer* setWriter(Writer* writer) { return installed.exchange(writer, std::memory_order_acq_rel); }

void debug(const char* domain, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  emit(Level::debug, domain, format, args);
  va_end(args);
}

void warning(const char* domain, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  emit(Level::warning, domain, format, args);
  va_end(args);
}

}  // namespace quillory::log
