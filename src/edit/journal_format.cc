// The journal's records: how they are framed, checked and read back.
#include <cstring>

#include "journal_file.h"

// The table is built once, on the first call. Complementing crc on entry and again on exit is what
// lets a result be passed back in: the CRC of a, continued over b, equals the CRC of a and b
// joined. No bytes from 0 give 0.
uint32_t journal_crc(uint32_t crc, const char *bytes, size_t len) {
  static const auto table = [] {
    struct Table {
      uint32_t entry[256];
    } t{};
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t.entry[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < len; i++) crc = table.entry[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

template <typename T> static void put(std::string *out, T value) {
  out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

// Begins a record of payload length len: its frame, the checksum 0.
static void begin_record(std::string *out, uint32_t len) {
  put<uint32_t>(out, len);
  put<uint32_t>(out, 0);
}

// Type byte, exists byte, five 8-byte stamp fields and the path's length: 46 bytes. A 10-byte path
// makes a payload of 56 and a record of 64. It must change together with append_header and
// read_header.
static constexpr uint32_t HEADER_FIXED = 1 + 1 + 5 * 8 + 4;
static constexpr uint32_t CHANGE_FIXED = 1 + 3 * 4;

void append_header(std::string *out, const std::string &real_path, const FileStamp &stamp) {
  begin_record(out, HEADER_FIXED + static_cast<uint32_t>(real_path.size()));
  out->push_back(RECORD_HEADER);
  out->push_back(stamp.exists ? 1 : 0);
  put<uint64_t>(out, stamp.dev);
  put<uint64_t>(out, stamp.ino);
  put<int64_t>(out, stamp.size);
  put<int64_t>(out, stamp.mtime_sec);
  put<int64_t>(out, stamp.mtime_nsec);
  put<uint32_t>(out, static_cast<uint32_t>(real_path.size()));
  out->append(real_path);
}

bool append_change(std::string *out, uint32_t start, const char *removed, uint32_t removed_len, const char *inserted,
                   uint32_t inserted_len) {
  // Summed in 64 bits, since two 32-bit lengths could wrap. The limit leaves room for the frame,
  // so RECORD_FRAME + len still fits 32 bits where records are stepped over.
  uint64_t len = uint64_t{CHANGE_FIXED} + removed_len + inserted_len;
  if (len > UINT32_MAX - RECORD_FRAME) return false;
  // Room for the whole record first: if memory runs out it throws here, before a byte is appended,
  // and out keeps whole records only.
  out->reserve(out->size() + RECORD_FRAME + len);
  begin_record(out, static_cast<uint32_t>(len));
  out->push_back(RECORD_CHANGE);
  put<uint32_t>(out, start);
  put<uint32_t>(out, removed_len);
  put<uint32_t>(out, inserted_len);
  if (removed_len) out->append(removed, removed_len);
  if (inserted_len) out->append(inserted, inserted_len);
  return true;
}

// Steps from record to record by their lengths, so bytes must start at a record, not at the magic.
void fill_checksums(std::string *bytes) {
  size_t at = 0;
  while (at + RECORD_FRAME <= bytes->size()) {
    uint32_t len;
    memcpy(&len, bytes->data() + at, 4);
    uint32_t crc = journal_crc(0, bytes->data() + at + RECORD_FRAME, len);
    memcpy(bytes->data() + at + 4, &crc, 4);
    at += RECORD_FRAME + len;
  }
}

// Reads fields from a payload, failing (ok false) past its end.
struct FieldReader {
  const char *at;
  const char *end;
  bool ok = true;
  // A failed take returns zero and does not advance; ok stays false from then on, so callers read
  // all fields and test once at the end.
  template <typename T> T take() {
    T value{};
    if (static_cast<size_t>(end - at) < sizeof value) {
      ok = false;
      return value;
    }
    memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
  }
  std::string bytes(uint32_t len) {
    // Checked before the string is made, so a wrong length cannot ask for a huge allocation.
    if (static_cast<size_t>(end - at) < len) {
      ok = false;
      return "";
    }
    std::string out(at, len);
    at += len;
    return out;
  }
};

static bool read_header(FieldReader r, JournalContent *out) {
  out->stamp.exists = r.take<uint8_t>() != 0;
  out->stamp.dev = r.take<uint64_t>();
  out->stamp.ino = r.take<uint64_t>();
  out->stamp.size = r.take<int64_t>();
  out->stamp.mtime_sec = r.take<int64_t>();
  out->stamp.mtime_nsec = r.take<int64_t>();
  out->path = r.bytes(r.take<uint32_t>());
  // Bytes left over fail the record just as missing ones do.
  return r.ok && r.at == r.end;
}

static bool read_change(FieldReader r, JournalChange *out) {
  out->start = r.take<uint32_t>();
  // Both lengths come before either run of bytes, so they are read first.
  uint32_t removed = r.take<uint32_t>();
  uint32_t inserted = r.take<uint32_t>();
  out->removed = r.bytes(removed);
  out->inserted = r.bytes(inserted);
  return r.ok && r.at == r.end;
}

bool parse_journal(const std::string &bytes, JournalContent *out) {
  *out = JournalContent{};
  if (bytes.size() < JOURNAL_MAGIC_LEN || bytes.compare(0, JOURNAL_MAGIC_LEN, JOURNAL_MAGIC) != 0) return false;
  size_t at = JOURNAL_MAGIC_LEN;
  bool header = false;
  while (bytes.size() - at >= RECORD_FRAME) {
    uint32_t len, crc;
    memcpy(&len, bytes.data() + at, 4);
    memcpy(&crc, bytes.data() + at + 4, 4);
    // A zero length must stop here: the CRC of nothing is 0, so a tail of zero bytes would pass
    // the checksum, yet has no type byte to read.
    if (len == 0 || len > bytes.size() - at - RECORD_FRAME) break; // cut short
    const char *payload = bytes.data() + at + RECORD_FRAME;
    if (journal_crc(0, payload, len) != crc) break; // torn, or written over
    FieldReader r{payload + 1, payload + len};
    bool ok;
    if (!header) {
      ok = payload[0] == RECORD_HEADER && read_header(r, out);
      header = ok;
    } else {
      JournalChange change;
      ok = payload[0] == RECORD_CHANGE && read_change(r, &change);
      if (ok) out->changes.push_back(std::move(change));
    }
    if (!ok) break;
    at += RECORD_FRAME + len;
  }
  // at still points to the start of the record that was refused; journal_make truncates the file
  // there before new records follow.
  out->valid = header ? at : 0;
  return header;
}

std::string journal_bytes(const JournalContent &content) {
  std::string out(JOURNAL_MAGIC, JOURNAL_MAGIC_LEN);
  append_header(&out, content.path, content.stamp);
  for (const JournalChange &c : content.changes)
    append_change(&out, c.start, c.removed.data(), static_cast<uint32_t>(c.removed.size()), c.inserted.data(),
                  static_cast<uint32_t>(c.inserted.size()));
  // The magic is set aside, or fill_checksums would take its 8 bytes for a frame.
  std::string records = out.substr(JOURNAL_MAGIC_LEN);
  fill_checksums(&records);
  return out.substr(0, JOURNAL_MAGIC_LEN) + records;
}
