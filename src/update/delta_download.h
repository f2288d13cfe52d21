#pragma once
// An installer download that reuses what the installed copy already holds:
// the block map named by the manifest is fetched and checked, the running
// copy's own file is scanned for the map's blocks, and only the stretches it
// lacks are fetched, by byte ranges of the installer's URL, each block
// checked against the map as it arrives. The installer is written into the
// same self-deleting download file as a whole download.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "update/block_map.h"
#include "update/block_match.h"
#include "update/download_file.h"
#include "update/manifest.h"
#include "update/new_installer.h"

namespace vesko {

// No more range requests than this for one installer: nearby stretches are
// joined (the blocks between them fetched again) until they fit.
inline constexpr std::size_t MAX_RANGE_REQUESTS = 16;
// Past this share of the installer to fetch, the whole download is cheaper.
inline constexpr unsigned MAX_FETCHED_PERCENT = 70;
// The scan of the installed copy is judged only once it has read this much:
// less says little about its pace.
inline constexpr std::uint64_t SCAN_JUDGED_AFTER = 1024 * 1024;
// Why the whole installer is downloaded when a server outpaces the scan.
inline constexpr std::string_view WHOLE_COMES_SOONER = "the server sends the whole installer sooner than it is scanned";

// Whether the whole installer would arrive before the rest of the scan is
// done: at the rate the block map's body came (its bytes over the time from
// the response head to its last byte) against the scan's pace so far. A
// fast server (a mirror on the same network) makes reuse a loss of time;
// a slow or metered link never does.
bool whole_download_is_sooner(std::uint64_t installer_size, std::uint64_t map_size, HttpClock::duration map_body_time,
                              std::uint64_t seed_size, std::uint64_t scanned, HttpClock::duration scan_time);

// A stretch of blocks to fetch: [first, last] block indexes.
struct BlockStretch {
  std::size_t first = 0;
  std::size_t last = 0;
  bool operator==(const BlockStretch&) const = default;
};

// The stretches the seed lacks, adjacent ones merged, then the closest pairs
// joined until at most `max_requests` remain.
std::vector<BlockStretch> stretches_to_fetch(const SeedOffsets& found, std::size_t max_requests = MAX_RANGE_REQUESTS);

// "bytes {first}-{last}/{total}" (the total may be "*"), as the server must
// answer a request of that range.
bool content_range_matches(std::string_view header, std::uint64_t first, std::uint64_t last, std::uint64_t total);

// The block map the manifest links, read whole and held to the link's size
// and SHA-256 before a byte of it is believed.
Result<BlockMap> fetch_block_map(HttpClient& client, const BlockMapLink& link);

// What the download by blocks did.
struct BlockDownloadFigures {
  std::uint64_t fetched = 0;            // bytes of installer fetched by ranges
  std::uint64_t reused = 0;             // bytes taken from the seed
  std::uint64_t map_size = 0;           // bytes of the block map
  HttpClock::duration map_body_time{};  // from the map's response head to its last byte
  int requests = 0;                     // the map's request and the ranges'
};

// The download's outcome: the file, or why the whole installer must be
// downloaded instead (then nothing is left behind).
struct BlockDownload {
  std::optional<DownloadFile> file;
  std::string whole_reason;
  BlockDownloadFigures figures;
};

// Told how much of the installer is taken from the seed, once the scan is
// done and before anything is fetched.
using ReuseObserver = std::function<void(std::uint64_t reused, std::uint64_t to_fetch)>;

// The manifest must name a block map. `observer` sees the bytes fetched so
// far against those to fetch.
BlockDownload download_by_blocks(HttpClient& client, const UpdateManifest& manifest, const std::filesystem::path& seed,
                                 const DownloadObserver& observer, const ReuseObserver& reuse);

}  // namespace vesko
