// See nft_ruleset.hpp. Each match of a rule is asked whether it holds for a new TCP connection to the port
// from another machine: yes, no, or cannot tell. The first rule whose matches all hold decides; one that
// cannot be told and would accept ends the search without a drop.
#include "platform/linux/linked/nft_ruleset.hpp"

#include <nlohmann/json.hpp>

namespace quillmote::nft {
namespace {

using nlohmann::json;

enum class Holds { yes, no, unknown };
// none means the chain reached no decision, so the calling chain or the base chain's policy goes
// on to decide; perhapsAccept ends the search like accept does.
enum class Verdict { accept, drop, perhapsAccept, none };

// Bounds the recursion through jumps: the base chain runs at depth 0, so a chain at depth 17 is
// not read and counts as giving no verdict.
constexpr int deepest = 16;

// A member's text, or fallback.
std::string textOf(const json& object, const char* key, const char* fallback = "");

// A member, or null when there is none (operator[] of a const json must not be asked for a missing key).
const json& field(const json& object, const char* key) {
  // Static, because callers keep the returned reference. A non-object also yields this null, which
  // lets lookups be nested without checks in between.
  static const json none;
  return object.is_object() && object.contains(key) ? object[key] : none;
}

std::string textOf(const json& object, const char* key, const char* fallback) {
  const json& member = field(object, key);
  return member.is_string() ? member.get<std::string>() : std::string(fallback);
}

// Sets are searched recursively, since their items may be ranges: with {"set": [22, {"range":
// [8000, 8100]}]} and 8022, the 22 fails, then 8000 <= 8022 <= 8100 succeeds. Both ends of a range
// are included.
bool contains(const json& right, const json& wanted) {
  if (right == wanted) return true;
  if (field(right, "set").is_array()) {
    for (const auto& item : field(right, "set")) {
      if (contains(item, wanted)) return true;
    }
  }
  const json& range = field(right, "range");
  if (wanted.is_number() && range.is_array() && range.size() == 2 && range[0].is_number() &&
      range[1].is_number()) {
    return range[0] <= wanted && wanted <= range[1];
  }
  return false;
}

// A missing op is read as "==". For != the answer is inverted: dport != 22 holds for port 8080.
// Other operators, such as <, stay unknown.
Holds compare(const json& match, const json& wanted) {
  const std::string op = textOf(match, "op", "==");
  const bool in = contains(field(match, "right"), wanted);
  if (op == "==" || op == "in") return in ? Holds::yes : Holds::no;
  if (op == "!=") return in ? Holds::no : Holds::yes;
  return Holds::unknown;
}

// What is not recognised here, a source address for example, falls through to unknown rather than
// no, so its rule can still soften the result.
Holds holds(const json& match, std::uint16_t port) {
  const json& left = field(match, "left");
  if (left.contains("payload")) {
    const json& payload = field(left, "payload");
    if (textOf(payload, "protocol", "") == "tcp" && textOf(payload, "field", "") == "dport") {
      return compare(match, port);
    }
  }
  if (left.contains("meta")) {
    const std::string key = textOf(field(left, "meta"), "key", "");
    if (key == "l4proto" || key == "protocol") return compare(match, "tcp");
    // A tablet never comes in on the loopback interface.
    if ((key == "iifname" || key == "iif") && field(match, "right") == "lo") {
      // The match is turned round: iifname "lo" becomes no, so a loopback accept is passed over,
      // and iifname != "lo" becomes yes.
      return compare(match, "lo") == Holds::yes ? Holds::no : Holds::yes;
    }
  }
  // A rule for established connections alone gives no here, as the connection asked about is new.
  if (textOf(field(left, "ct"), "key", "") == "state") return compare(match, "new");
  return Holds::unknown;
}

// Borrows the parsed array, which must outlive it. Rules of all chains sit in that one list, and
// their order there is the order of evaluation.
struct Ruleset {
  const json& items;
  std::uint16_t port;

  Verdict run(const std::string& family, const std::string& table, const std::string& chain,
              int depth) const {
    if (depth > deepest) return Verdict::none;
    for (const auto& item : items) {
      if (!item.contains("rule")) continue;
      const json& rule = field(item, "rule");
      if (textOf(rule, "family", "") != family || textOf(rule, "table", "") != table ||
          textOf(rule, "chain", "") != chain) {
        continue;
      }
      Holds all = Holds::yes;
      // Verdict and jump are only noted while the expressions are read, and acted on once every
      // match has been weighed.
      std::optional<Verdict> verdict;
      std::optional<std::string> jump;
      bool isGoto = false;
      for (const auto& expression : field(rule, "expr")) {
        if (expression.contains("match")) {
          const Holds one = holds(field(expression, "match"), port);
          if (one == Holds::no) all = Holds::no;
          // A no is final: yes, unknown, no ends as no, whatever the order.
          if (one == Holds::unknown && all == Holds::yes) all = Holds::unknown;
        } else if (expression.contains("accept")) {
          verdict = Verdict::accept;
        } else if (expression.contains("drop") || expression.contains("reject")) {
          verdict = Verdict::drop;
        } else if (expression.contains("jump") || expression.contains("goto")) {
          isGoto = expression.contains("goto");
          const json& target = field(expression, isGoto ? "goto" : "jump");
          jump = textOf(target, "target", "");
        } else if (expression.contains("return")) {
          verdict = Verdict::none;
        } else if (expression.is_object() && !expression.contains("counter") && !expression.contains("log") &&
                   !expression.contains("limit")) {
          all = all == Holds::no ? Holds::no : Holds::unknown;  // a mangle or set update: not ours to judge
        }
      }
      if (all == Holds::no) continue;
      if (jump) {
        const Verdict inner = run(family, table, *jump, depth + 1);
        if (all == Holds::unknown) {
          // It is uncertain whether the jump is taken, so a drop inside it proves nothing and the
          // search moves on; an accept inside might apply.
          if (inner == Verdict::accept || inner == Verdict::perhapsAccept) return Verdict::perhapsAccept;
          continue;
        }
        // After a jump without a verdict the next rule follows; a goto never comes back, so its
        // none ends this chain too.
        if (inner != Verdict::none || isGoto) return inner;
        continue;
      }
      if (!verdict) continue;
      // An uncertain return may skip the drops that follow, so it counts as a possible accept.
      if (*verdict == Verdict::none) return all == Holds::yes ? Verdict::none : Verdict::perhapsAccept;
      if (all == Holds::unknown) {
        if (*verdict == Verdict::accept) return Verdict::perhapsAccept;
        continue;
      }
      return *verdict;
    }
    return Verdict::none;
  }
};

}  // namespace

std::optional<std::string> chainDroppingTcp(std::string_view rulesetJson, std::uint16_t port) {
  // With exceptions off, malformed text gives a discarded value instead of throwing.
  const json parsed = json::parse(rulesetJson, nullptr, false);
  if (parsed.is_discarded() || !field(parsed, "nftables").is_array()) return std::nullopt;
  const Ruleset ruleset{field(parsed, "nftables"), port};
  for (const auto& item : ruleset.items) {
    const json& chain = field(item, "chain");
    if (!chain.is_object()) continue;
    const std::string family = textOf(chain, "family", "");
    // A chain without a hook is skipped here and read only when a rule jumps to it.
    if (textOf(chain, "hook", "") != "input" || (family != "ip" && family != "ip6" && family != "inet"))
      continue;
    const std::string table = textOf(chain, "table", "");
    const std::string name = textOf(chain, "name", "");
    Verdict verdict = ruleset.run(family, table, name, 0);
    // The policy applies only if no rule decided: after perhapsAccept, a drop policy is not
    // reported.
    if (verdict == Verdict::none && textOf(chain, "policy", "accept") == "drop") verdict = Verdict::drop;
    if (verdict == Verdict::drop) {
      std::string named = family;
      named.append(" ").append(table).append(" ").append(name);
      return named;
    }
  }
  return std::nullopt;
}

}  // namespace quillmote::nft
