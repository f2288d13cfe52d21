#pragma once
// The update channel's signature: beside the manifest at URL M, the file at M
// with ".sig" appended to its path, holding the base64 text of the DER
// ECDSA-SHA256 signature of the manifest's exact bytes by a release key.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/build_info.h"
#include "base/setup_error.h"
#include "base/url.h"

namespace vesko {

// r then s, 32 big-endian bytes each: the form both systems verify.
using RawSignature = std::array<unsigned char, 64>;

// Decodes the signature text: base64 (ASCII white space allowed around and
// between its characters, padding as base64 demands, unused bits zero) of a
// DER SEQUENCE of two INTEGERs r and s, each in its shortest form and between
// 1 and the P-256 group order less one, with nothing after it. Anything else
// gives nothing: exactly one text (white space aside) stands for each
// signature.
std::optional<RawSignature> decode_signature_text(std::string_view text);

// The signature's URL: ".sig" appended to the manifest URL's path, before any
// query or fragment ("/" stands for an empty path).
Url signature_url(const Url& manifest_url);

// What every refused signature says, whatever was wrong with it.
inline constexpr std::string_view
    NOT_SIGNED_TEXT = "the update channel's manifest is not signed by a vesko release key";

// Succeeds when the signature text decodes and verifies for the manifest's
// bytes against any one of the keys; otherwise fails with NOT_SIGNED_TEXT. A failure of the
// system's cryptography itself is reported as "checking the manifest's
// signature" over its error.
Status verify_manifest_signature(std::string_view manifest, std::string_view signature_text,
                                 std::span<const UpdateKey> keys);

}  // namespace vesko
