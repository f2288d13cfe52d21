#include "update/delta_download.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <vector>

#include "base/hex.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "update/channel.h"
#include "update/rolling_checksum.h"

namespace vesko {
namespace {

std::span<const unsigned char> unsigned_bytes(std::span<const char> bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// The map, read whole (it is small and capped), its size and digest held to
// the signed manifest's before a byte of it is believed.
Result<BlockMap> fetch_counted_block_map(HttpClient& client, const BlockMapLink& link, BlockDownloadFigures& figures) {
  const Url& url = *VESKO_TRY(link.url.to_ask());
  ++figures.requests;
  HttpResponse response = VESKO_TRY(with_context(client.get(url, BodyLimit::WholeExchange), "reading the block map"));
  const HttpClock::time_point head_at = HttpClock::now();
  std::string bytes;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const std::size_t n = VESKO_TRY(with_context(response.body->read(buffer), "reading the block map"));
    if (n == 0) break;
    if (bytes.size() + n > link.size) return fail("the block map is larger than the manifest says");
    bytes.append(buffer.data(), n);
  }
  figures.map_body_time = HttpClock::now() - head_at;
  response.body.reset();  // done with that exchange before the next request
  if (bytes.size() != link.size) return fail("the block map is smaller than the manifest says");
  const platform::Sha256Digest digest = VESKO_TRY(platform::sha256_of(unsigned_bytes(bytes)));
  if (!installer_digest_matches(lower_hex(digest), link.sha256)) {
    return fail("the block map's SHA-256 does not match the manifest");
  }
  figures.map_size = bytes.size();
  BlockMap map = VESKO_TRY(read_block_map(bytes));
  if (map.file_size > INSTALLER_SIZE_CAP) return installer_too_large();
  return map;
}

// Whether `bytes` are the map's block `index`.
Result<bool> block_matches(const BlockMap& map, std::size_t index, std::span<const unsigned char> bytes) {
  const BlockSum& expected = map.blocks[index];
  return RollingChecksum::of(bytes) == expected.weak && VESKO_TRY(strong_sum_of(bytes)) == expected.strong;
}

// Reads exactly `into.size()` bytes of a body unless it ends first.
Result<std::size_t> read_exactly(ByteSource& body, std::span<char> into) {
  std::size_t filled = 0;
  while (filled < into.size()) {
    const std::size_t n = VESKO_TRY(body.read(into.subspan(filled)));
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

// The most of the seed copied in one read and one write.
constexpr std::size_t COPY_PIECE = 1024 * 1024;

class BlockWriter {
 public:
  BlockWriter(HttpClient& client, const UpdateManifest& manifest, const BlockMap& map, const SeedReader& seed,
              const SeedOffsets& found, PendingDownload& pending, BlockDownloadFigures& figures,
              const DownloadObserver& observer, std::uint64_t to_fetch)
      : client_(client),
        manifest_(manifest),
        map_(map),
        seed_(seed),
        found_(found),
        pending_(pending),
        figures_(figures),
        observer_(observer),
        to_fetch_(to_fetch),
        buffer_(map.block_size) {}

  Status write_all(const std::vector<BlockStretch>& stretches) {
    if (observer_) observer_(0, to_fetch_);
    std::size_t next = 0;
    for (const BlockStretch& stretch : stretches) {
      VESKO_TRY(copy_from_seed(next, stretch.first));
      VESKO_TRY(fetch(stretch));
      next = stretch.last + 1;
    }
    return copy_from_seed(next, map_.blocks.size());
  }

 private:
  Status copy_from_seed(std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end;) {
      // Blocks that lie one after the other in the seed as well go in one
      // read and one write.
      std::size_t next = i + 1;
      std::size_t length = map_.block_length(i);
      while (next < end && *found_[next] == *found_[i] + length && length + map_.block_length(next) <= COPY_PIECE) {
        length += map_.block_length(next);
        ++next;
      }
      piece_.resize(length);
      const std::size_t n = VESKO_TRY(with_context(seed_.read_at(*found_[i], piece_), "reading the installed copy"));
      if (n != length) return fail("the installed copy changed while it was read");
      VESKO_TRY(pending_.write(unsigned_bytes(piece_)));
      figures_.reused += length;
      i = next;
    }
    return {};
  }

  Status fetch(const BlockStretch& stretch) {
    const std::uint64_t first = map_.block_start(stretch.first);
    const std::uint64_t last = map_.block_start(stretch.last) + map_.block_length(stretch.last) - 1;
    ++figures_.requests;
    HttpResponse response = VESKO_TRY(with_context(
        client_.get_range(*manifest_.url.parsed, BodyLimit::Progress, first, last), "downloading the installer"));
    if (response.status != 206) return fail("the server does not send byte ranges");
    if (!response.content_range || !content_range_matches(*response.content_range, first, last, map_.file_size)) {
      return fail("the server answered a byte range with another stretch");
    }
    if (response.content_length && *response.content_length != last - first + 1) {
      return fail("the server answered a byte range with another stretch");
    }
    for (std::size_t i = stretch.first; i <= stretch.last; ++i) {
      const std::uint32_t length = map_.block_length(i);
      const auto block = std::span(buffer_).first(length);
      if (VESKO_TRY(read_exactly(*response.body, block)) != length) {
        return fail("the server's byte range ended early");
      }
      const bool matches = VESKO_TRY(block_matches(map_, i, unsigned_bytes(block)));
      if (!matches) {
        return fail("a block from the server does not match the block map");
      }
      VESKO_TRY(pending_.write(unsigned_bytes(block)));
      figures_.fetched += length;
      if (observer_) observer_(figures_.fetched, to_fetch_);
    }
    // The body must end here; reading its end also leaves the connection
    // ready for the next request.
    char extra = 0;
    if (VESKO_TRY(response.body->read(std::span(&extra, 1))) != 0) {
      return fail("the server sent more than the byte range asked for");
    }
    return {};
  }

  HttpClient& client_;
  const UpdateManifest& manifest_;
  const BlockMap& map_;
  const SeedReader& seed_;
  const SeedOffsets& found_;
  PendingDownload& pending_;
  BlockDownloadFigures& figures_;
  const DownloadObserver& observer_;
  std::uint64_t to_fetch_;
  std::vector<char> buffer_;
  std::vector<char> piece_;
};

Result<DownloadFile> download_with(HttpClient& client, const UpdateManifest& manifest,
                                   const std::filesystem::path& seed_path, const DownloadObserver& observer,
                                   const ReuseObserver& reuse, BlockDownloadFigures& figures) {
  const std::filesystem::path temp = VESKO_TRY(download_folder(manifest));
  const BlockMap map = VESKO_TRY(fetch_counted_block_map(client, *manifest.blocks, figures));
  auto file = platform::InputFile::open(seed_path);
  if (!file) return fail("the installed copy cannot be read (" + file.error().render() + ")");
  const FileSeed seed(std::move(*file));
  const auto seed_size = seed.size();
  if (!seed_size) return fail("the installed copy cannot be read (" + seed_size.error().render() + ")");
  const HttpClock::time_point scan_start = HttpClock::now();
  bool outpaced = false;
  const ScanCheck check{[&](std::uint64_t scanned) {
                          outpaced = whole_download_is_sooner(map.file_size, figures.map_size, figures.map_body_time,
                                                              *seed_size, scanned, HttpClock::now() - scan_start);
                          return !outpaced;
                        },
                        std::string(WHOLE_COMES_SOONER)};
  auto found = find_blocks_in_seed(map, seed, check);
  if (!found && outpaced) return std::unexpected(std::move(found.error()));
  if (!found) return fail("the installed copy cannot be read (" + found.error().render() + ")");

  const std::vector<BlockStretch> stretches = stretches_to_fetch(*found);
  std::uint64_t to_fetch = 0;
  for (const BlockStretch& stretch : stretches) {
    to_fetch += map.block_start(stretch.last) + map.block_length(stretch.last) - map.block_start(stretch.first);
  }
  if (to_fetch * 100 > map.file_size * MAX_FETCHED_PERCENT) {
    return fail("more than " + std::to_string(MAX_FETCHED_PERCENT) + " % of it has changed");
  }
  if (reuse) reuse(map.file_size - to_fetch, to_fetch);

  PendingDownload pending = VESKO_TRY(open_pending_download(temp, manifest.version));
  BlockWriter writer(client, manifest, map, seed, *found, pending, figures, observer, to_fetch);
  if (Status written = writer.write_all(stretches); !written) {
    (void)pending.file.close();
    return std::unexpected(std::move(written.error()));
  }
  return keep_pending_download(std::move(pending));
}

}  // namespace

bool whole_download_is_sooner(std::uint64_t installer_size, std::uint64_t map_size, HttpClock::duration map_body_time,
                              std::uint64_t seed_size, std::uint64_t scanned, HttpClock::duration scan_time) {
  if (scanned < SCAN_JUDGED_AFTER || scanned >= seed_size || map_size == 0) return false;
  using Seconds = std::chrono::duration<double>;
  const double whole = Seconds(map_body_time).count() * static_cast<double>(installer_size) /
                       static_cast<double>(map_size);
  const double rest_of_scan = Seconds(scan_time).count() * static_cast<double>(seed_size - scanned) /
                              static_cast<double>(scanned);
  return whole < rest_of_scan;
}

Result<BlockMap> fetch_block_map(HttpClient& client, const BlockMapLink& link) {
  BlockDownloadFigures figures;
  return fetch_counted_block_map(client, link, figures);
}

std::vector<BlockStretch> stretches_to_fetch(const SeedOffsets& found, std::size_t max_requests) {
  std::vector<BlockStretch> stretches;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i]) continue;
    if (!stretches.empty() && stretches.back().last + 1 == i) {
      stretches.back().last = i;
    } else {
      stretches.push_back({i, i});
    }
  }
  if (stretches.size() <= max_requests || max_requests == 0) return stretches;
  // Keeps the widest gaps between stretches and joins across the rest.
  std::vector<std::size_t> gaps(stretches.size() - 1);
  std::iota(gaps.begin(), gaps.end(), std::size_t{0});
  const auto gap = [&](std::size_t i) { return stretches[i + 1].first - stretches[i].last; };
  std::stable_sort(gaps.begin(), gaps.end(), [&](std::size_t a, std::size_t b) { return gap(a) > gap(b); });
  std::vector<bool> kept(stretches.size() - 1, false);
  for (std::size_t k = 0; k + 1 < max_requests; ++k) kept[gaps[k]] = true;
  std::vector<BlockStretch> joined{stretches.front()};
  for (std::size_t i = 1; i < stretches.size(); ++i) {
    if (kept[i - 1]) {
      joined.push_back(stretches[i]);
    } else {
      joined.back().last = stretches[i].last;
    }
  }
  return joined;
}

bool content_range_matches(std::string_view header, std::uint64_t first, std::uint64_t last, std::uint64_t total) {
  const std::string expected = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/";
  if (!header.starts_with(expected)) return false;
  const std::string_view size = header.substr(expected.size());
  return size == "*" || size == std::to_string(total);
}

BlockDownload download_by_blocks(HttpClient& client, const UpdateManifest& manifest, const std::filesystem::path& seed,
                                 const DownloadObserver& observer, const ReuseObserver& reuse) {
  BlockDownload outcome;
  auto file = download_with(client, manifest, seed, observer, reuse, outcome.figures);
  if (file) {
    outcome.file = std::move(*file);
  } else {
    outcome.whole_reason = file.error().render();
  }
  return outcome;
}

}  // namespace vesko
