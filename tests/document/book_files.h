#pragma once
// Books built in memory for the book tests and benchmarks: zip archives made
// with libzip, and the parts of an EPUB around its documents.

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

struct CZipEntry {
  std::string name;
  std::string bytes;
};

// The bytes of a zip archive, made in memory, whose entries `add` adds.
inline std::string ZipMadeBy(const std::function<void(zip_t*)>& add) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot make a zip");
  add(archive);
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write the zip");
  zip_stat_t stat;
  zip_source_open(buffer);
  zip_source_stat(buffer, &stat);
  std::string bytes(stat.size, '\0');
  zip_source_read(buffer, bytes.data(), stat.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

// A zip archive of `entries`, in that order, deflated.
inline std::string ZipOf(const std::vector<CZipEntry>& entries) {
  return ZipMadeBy([&](zip_t* archive) {
    for (const CZipEntry& entry : entries) {
      zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
      const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
      if (index < 0) throw std::runtime_error("cannot add " + entry.name);
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    }
  });
}

// A zip of one entry `name` that holds `head`, `count` times `unit`, then
// `tail`, made without holding it all in memory: for archives that unpack to
// far more than they hold.
inline std::string ZipOfRepeated(const std::string& name, const std::string& head,
                                 const std::string& unit, int64_t count, const std::string& tail) {
  struct CGenerator {
    std::string head, unit, tail;
    int64_t count;
    int64_t at = 0;
    int64_t Size() const {
      return static_cast<int64_t>(head.size() + tail.size()) +
             count * static_cast<int64_t>(unit.size());
    }
    char At(int64_t offset) const {
      if (offset < static_cast<int64_t>(head.size())) return head[offset];
      offset -= head.size();
      const int64_t body = count * static_cast<int64_t>(unit.size());
      return offset < body ? unit[offset % unit.size()] : tail[offset - body];
    }
  };
  auto callback = [](void* state, void* data, zip_uint64_t length,
                     zip_source_cmd_t command) -> zip_int64_t {
    auto* generator = static_cast<CGenerator*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        generator->at = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const int64_t n =
            std::min<int64_t>(static_cast<int64_t>(length), generator->Size() - generator->at);
        auto* out = static_cast<char*>(data);
        int64_t done = 0;
        const int64_t headEnd = static_cast<int64_t>(generator->head.size());
        const int64_t unitSize = static_cast<int64_t>(generator->unit.size());
        while (done < n) {
          const int64_t offset = generator->at + done;
          const int64_t inUnit = offset - headEnd;
          if (inUnit >= 0 && inUnit / unitSize < generator->count) {
            // The rest of this unit at once.
            const int64_t from = inUnit % unitSize;
            const int64_t take = std::min(n - done, unitSize - from);
            std::memcpy(out + done, generator->unit.data() + from, static_cast<size_t>(take));
            done += take;
          } else {
            out[done++] = generator->At(offset);
          }
        }
        generator->at += n;
        return n;
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = static_cast<zip_uint64_t>(generator->Size());
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        return -1;
    }
  };
  CGenerator generator{head, unit, tail, count};
  return ZipMadeBy([&](zip_t* archive) {
    zip_source_t* data = zip_source_function(archive, callback, &generator);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), data, 0);
    if (index < 0) throw std::runtime_error("cannot add " + name);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  });
}

// META-INF/container.xml naming the package at `packagePath`.
inline std::string EpubContainer(const std::string& packagePath) {
  return "<?xml version=\"1.0\"?>\n"
         "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"" +
         packagePath + "\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
}

// A package file: `items` (id, href) in the manifest, `spine` (idrefs).
inline std::string EpubPackage(const std::vector<std::pair<std::string, std::string>>& items,
                               const std::vector<std::string>& spine) {
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\"><metadata/><manifest>";
  for (const auto& [id, href] : items) {
    opf += "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"application/xhtml+xml\"/>";
  }
  opf += "</manifest><spine>";
  for (const std::string& id : spine) opf += "<itemref idref=\"" + id + "\"/>";
  return opf + "</spine></package>";
}

// An XHTML document whose body is `body`.
inline std::string Xhtml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>" +
         body + "</body></html>";
}
