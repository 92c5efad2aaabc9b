#include "services/audit/chain_scanner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/system_error.h"
#include "services/audit/log_files.h"

namespace velmarine::audit {

// Splits one file into lines, reading it a chunk at a time. Each line handed out stays
// valid until the next call and is followed by kRowPadding readable bytes.
class ChainScanner::LineReader {
 public:
  static Result<std::unique_ptr<LineReader>> Open(const std::string& path, const std::string& name,
                                                  const ScanOptions& options) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(Errorf("audit: read log entries %s: %w", name, PathError("open", path, errno)));
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<LineReader>(new LineReader(fd, path, name, options));
  }
  ~LineReader() { close(fd_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its ending, or nullopt at the end of the file.
  Result<std::optional<std::string_view>> Next() {
    while (true) {
      const char* start = buffer_.data() + begin_;
      const void* newline = std::memchr(buffer_.data() + scanned_, '\n', end_ - scanned_);
      if (newline != nullptr) {
        size_t length = static_cast<const char*>(newline) - start;
        if (length > options_.max_row_bytes) return Fail(TooLong());
        begin_ += length + 1;
        scanned_ = begin_;
        return std::optional<std::string_view>(StripCR(std::string_view(start, length)));
      }
      scanned_ = end_;
      if (end_ - begin_ > options_.max_row_bytes) return Fail(TooLong());
      if (eof_) {
        if (begin_ == end_) return std::optional<std::string_view>();
        std::string_view last(start, end_ - begin_);
        begin_ = end_;
        return std::optional<std::string_view>(StripCR(last));
      }
      RETURN_IF_ERROR(Fill());
    }
  }

 private:
  LineReader(int fd, std::string path, std::string name, const ScanOptions& options)
      : fd_(fd), path_(std::move(path)), name_(std::move(name)), options_(options) {}

  static std::string_view StripCR(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  Error TooLong() const {
    return Errorf("audit: scan log rows in %s: %w", name_,
                  Error(Sprintf("row longer than %d bytes", options_.max_row_bytes)));
  }

  // Moves the unread tail to the front and reads the next chunk after it.
  Status Fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned_ -= begin_;
      begin_ = 0;
    }
    size_t want = end_ + options_.chunk_bytes + kRowPadding;
    if (buffer_.size() < want) buffer_.resize(want);
    while (true) {
      ssize_t got = read(fd_, buffer_.data() + end_, options_.chunk_bytes);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Fail(Errorf("audit: read log entries %s: %w", name_, PathError("read", path_, errno)));
      if (got == 0) eof_ = true;
      end_ += static_cast<size_t>(got);
      return Ok();
    }
  }

  int fd_;
  std::string path_;
  std::string name_;
  ScanOptions options_;
  std::string buffer_;
  size_t begin_ = 0;    // start of the unread data
  size_t scanned_ = 0;  // searched for "\n" up to here
  size_t end_ = 0;      // end of the data read
  bool eof_ = false;
};

ChainScanner::ChainScanner(std::string dir, std::vector<std::string> files, ScanOptions options)
    : dir_(std::move(dir)), files_(std::move(files)), options_(options) {
  if (options_.chunk_bytes == 0) options_.chunk_bytes = 1;
}

ChainScanner::~ChainScanner() = default;

Result<std::unique_ptr<ChainScanner>> ChainScanner::Open(const std::string& dir, ScanOptions options) {
  ASSIGN_OR_RETURN(auto files, ListAuditLogFiles(dir));
  return std::unique_ptr<ChainScanner>(new ChainScanner(dir, std::move(files), options));
}

std::optional<ScannedRow> ChainScanner::Next() {
  while (true) {
    if (!reader_) {
      if (next_file_ == files_.size()) return std::nullopt;
      file_index_ = next_file_++;
      const std::string& name = files_[file_index_];
      location_ = {name, 0};
      auto opened = LineReader::Open(JoinPath(dir_, name), name, options_);
      if (!opened) return ScannedRow{.at = location_, .file_index = file_index_, .entry = Fail(opened.error())};
      reader_ = std::move(*opened);
    }
    auto line = reader_->Next();
    if (!line) {
      // The file cannot be read past this point; its other lines stay unread.
      reader_.reset();
      ++location_.line;
      return ScannedRow{.at = location_, .file_index = file_index_, .entry = Fail(std::move(line).error())};
    }
    const std::optional<std::string_view> text = *line;
    if (!text) {
      reader_.reset();
      continue;
    }
    ++location_.line;
    auto row = decoder_.Decode(*text);
    if (!row) return ScannedRow{.at = location_, .file_index = file_index_, .entry = Fail(std::move(row).error())};
    chain::Entry entry;
    entry.payload = row->payload.empty() ? CanonicalAuditPayload(*row) : std::move(row->payload);
    entry.type = std::move(row->event);
    entry.prev_hash = std::move(row->prev_hash);
    return ScannedRow{
        .at = location_, .file_index = file_index_, .entry = std::move(entry), .content = std::move(row->content)};
  }
}

Result<std::vector<chain::Entry>> ReadChainEntries(const std::string& dir, ScanOptions options) {
  ASSIGN_OR_RETURN(auto scanner, ChainScanner::Open(dir, options));
  std::vector<chain::Entry> entries;
  while (true) {
    std::optional<ScannedRow> row = scanner->Next();
    if (!row) return entries;
    if (!row->entry) return Fail(std::move(row->entry).error());
    entries.push_back(std::move(*row->entry));
  }
}

}  // namespace velmarine::audit
