#pragma once
// Reads an nftables ruleset (the JSON of `nft -j list ruleset`) for what it does to a new TCP connection from
// another machine to a port: each input chain (families ip, ip6, inet) is followed rule by rule, jumps
// included. Rules that match on what this question does not settle (a source address, say) make an accept
// "perhaps": a drop is reported only when no such accept comes before it. Pure; safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmote::nft {

// "FAMILY TABLE CHAIN" of the first input chain that drops or rejects such a connection; nothing when none
// does, or the text is not a ruleset.
[[nodiscard]] std::optional<std::string> chainDroppingTcp(std::string_view rulesetJson, std::uint16_t port);

}  // namespace quillmote::nft
