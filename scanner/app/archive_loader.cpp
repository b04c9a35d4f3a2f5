// The libarchive functions the archive reader calls, loaded when the first
// archive is opened rather than when the program starts.
//
// libarchive brings a dozen libraries with it (compressors, XML, Unicode
// tables). Linked the usual way, every run maps and relocates all of them
// before main, which costs start-up time and megabytes of memory even in a
// scan that meets no archive at all. These definitions stand in for the
// library's own: the first call loads it and each one passes straight on.
#include <archive.h>
#include <archive_entry.h>

#include <cstdarg>
#include <cstdio>

#include "pc/hostlibrary.h"

namespace {

void* Symbol(const char* name) {
  static const qmx::pc::HostLibrary library(QMX_LIBARCHIVE_SONAME);
  return library.Symbol(name);
}

}  // namespace

// The stand-ins are hidden from the dynamic symbol table: a library loaded
// with the program that uses libarchive itself (a test's archive writer)
// must reach the library's own functions, not these.
#pragma GCC visibility push(hidden)

// Each stand-in looks its function up once. Only archive_read_new can be
// the first call; it gives no reader when the library cannot be loaded, and
// the other functions are only called with what a reader gave.
#define QMX_PASS_ON(result, name, params, args)                                  \
  result name params {                                                           \
    static const auto real = reinterpret_cast<decltype(&::name)>(Symbol(#name)); \
    return real args;                                                            \
  }

struct archive* archive_read_new(void) {
  static const auto real =
      reinterpret_cast<decltype(&::archive_read_new)>(Symbol("archive_read_new"));
  return real ? real() : nullptr;
}

QMX_PASS_ON(int, archive_read_free, (struct archive * a), (a))
QMX_PASS_ON(int, archive_read_support_format_zip, (struct archive * a), (a))
QMX_PASS_ON(int, archive_read_support_format_lha, (struct archive * a), (a))
QMX_PASS_ON(int, archive_read_support_format_empty, (struct archive * a), (a))
QMX_PASS_ON(int, archive_read_support_format_7zip, (struct archive * a), (a))
QMX_PASS_ON(int, archive_read_support_format_cab, (struct archive * a), (a))
QMX_PASS_ON(int, archive_read_support_format_rar, (struct archive * a), (a))
QMX_PASS_ON(int, archive_read_support_format_rar5, (struct archive * a), (a))
QMX_PASS_ON(int, archive_read_support_format_iso9660, (struct archive * a), (a))
QMX_PASS_ON(int, archive_read_open_memory, (struct archive * a, const void* buffer, size_t size),
            (a, buffer, size))
QMX_PASS_ON(int, archive_read_set_read_callback,
            (struct archive * a, archive_read_callback* callback), (a, callback))
QMX_PASS_ON(int, archive_read_set_seek_callback,
            (struct archive * a, archive_seek_callback* callback), (a, callback))
QMX_PASS_ON(int, archive_read_set_skip_callback,
            (struct archive * a, archive_skip_callback* callback), (a, callback))
QMX_PASS_ON(int, archive_read_set_callback_data, (struct archive * a, void* data), (a, data))
QMX_PASS_ON(int, archive_read_open1, (struct archive * a), (a))
QMX_PASS_ON(int, archive_read_next_header, (struct archive * a, struct archive_entry** entry),
            (a, entry))
QMX_PASS_ON(int, archive_read_data_block,
            (struct archive * a, const void** buffer, size_t* size, la_int64_t* offset),
            (a, buffer, size, offset))
QMX_PASS_ON(const char*, archive_error_string, (struct archive * a), (a))
QMX_PASS_ON(const char*, archive_entry_pathname, (struct archive_entry * e), (e))
QMX_PASS_ON(const char*, archive_entry_pathname_utf8, (struct archive_entry * e), (e))
QMX_PASS_ON(__LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e))
QMX_PASS_ON(int, archive_entry_is_data_encrypted, (struct archive_entry * e), (e))
QMX_PASS_ON(int, archive_entry_size_is_set, (struct archive_entry * e), (e))
QMX_PASS_ON(la_int64_t, archive_entry_size, (struct archive_entry * e), (e))
QMX_PASS_ON(int, archive_entry_mtime_is_set, (struct archive_entry * e), (e))
QMX_PASS_ON(time_t, archive_entry_mtime, (struct archive_entry * e), (e))

// The one variadic function: the message is formatted here and passed on whole.
void archive_set_error(struct archive* a, int number, const char* format, ...) {
  static const auto real =
      reinterpret_cast<decltype(&::archive_set_error)>(Symbol("archive_set_error"));
  char text[512];  // room for one message; nothing to do with sectors
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  real(a, number, "%s", text);
}

#pragma GCC visibility pop
