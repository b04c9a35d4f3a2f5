// Archives for the tests: ZIPs written by libarchive's own writer (stored or
// deflated, optionally encrypted, each for the whole archive), and an LZH made by `lha a`
// (jlha-utils) holding EICAR.COM and a 3015-byte GAME.COM, both -lh5- compressed.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace qmx::test {

struct ZipEntry {
  std::string name;
  std::string bytes;
  bool directory = false;
};

// How the whole ZIP is written (libarchive takes these once, for every member).
struct ZipOptions {
  bool deflate = true;
  const char* password = nullptr;  // traditional PKWARE encryption
};

// A ZIP of the entries, in order; empty when libarchive could not write it
// (an encryption it was built without).
inline std::string MakeZip(const std::vector<ZipEntry>& entries, ZipOptions options = {}) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  size_t capacity = 4096;
  for (const ZipEntry& e : entries)
    capacity += e.bytes.size() + e.name.size() + 512;
  std::string out(capacity, '\0');
  size_t used = 0;
  bool ok = archive_write_set_format_option(a, "zip", "compression",
                                            options.deflate ? "deflate" : "store") == ARCHIVE_OK;
  if (options.password)
    ok = ok && archive_write_set_passphrase(a, options.password) == ARCHIVE_OK &&
         archive_write_set_format_option(a, "zip", "encryption", "traditional") == ARCHIVE_OK;
  ok = ok && archive_write_open_memory(a, out.data(), out.size(), &used) == ARCHIVE_OK;
  for (const ZipEntry& e : entries) {
    if (!ok) break;
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, e.directory ? 0 : static_cast<la_int64_t>(e.bytes.size()));
    archive_entry_set_mtime(entry, 700000000, 0);  // 8 March 1992
    ok = archive_write_header(a, entry) == ARCHIVE_OK;
    if (ok && !e.bytes.empty())
      ok = archive_write_data(a, e.bytes.data(), e.bytes.size()) ==
           static_cast<la_ssize_t>(e.bytes.size());
    archive_entry_free(entry);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  if (!ok) return {};
  out.resize(used);
  return out;
}

// `lha a FX.LZH EICAR.COM GAME.COM`, level-2 headers, as jlha wrote it.
inline std::string LzhFixture() {
  static const char kHex[] =
      "2b002d6c68352d430000004400000083511e6b200213870005000029530c000145494341522e434f4d000000444a"
      "93691fbc1a82"
      "84d1b8d4796c2b0e086c2ea12a2f0540187f0a366a27e3bd3ef0f7647f36118b61fae6511b05d06b21b4806a85d1"
      "5b9b824ee81b"
      "16f352e9a5332a002d6c68352d25000000c70b000083511e6b20021aca0005000009e20b000147414d452e434f4d"
      "0000001c436c"
      "8043fe2a7e0112303d810a7f230c1497d9a4c34e00e4762bebfad9d4cef14001f000";
  std::string bytes;
  for (size_t i = 0; kHex[i] && kHex[i + 1]; i += 2)
    bytes += static_cast<char>(std::stoi(std::string(kHex + i, 2), nullptr, 16));
  return bytes;
}

// The GAME.COM of the LZH fixture: the hello program padded with zeros to 3015 bytes.
inline std::string LzhGame(const std::string& hello) {
  std::string game = hello.substr(0, 15);
  game.resize(3015, '\0');
  return game;
}

}  // namespace qmx::test
