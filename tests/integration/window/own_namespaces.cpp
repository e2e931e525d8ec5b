// See own_namespaces.hpp.
#include "own_namespaces.hpp"

#include <unistd.h>

#include <fstream>

#include "app_process.hpp"

namespace quillmote::testing {

namespace {

// Root gets plain namespaces, and keeps all its rights on the machine's files in there; an ordinary user gets
// them in a user namespace. A mount namespace must be private: in one that kept the machine's propagation, a
// file bound over /etc/hosts would show in the machine's own mount table wherever a mount is shared. So a
// chroot (where the kernel makes no user namespace, and unshare cannot make the root's mounts private) gets
// no mount namespace.
struct Way {
  std::vector<std::string> argv;
  bool plain = false;  // no user namespace: root only
};

std::vector<Way> ways(OwnNamespaces kinds) {
  switch (kinds) {
    case OwnNamespaces::mount:
      return {{{"unshare", "--mount"}, true}, {{"unshare", "-rm"}}};
    case OwnNamespaces::network:
      return {{{"unshare", "--net"}, true}, {{"unshare", "-rn"}}};
    case OwnNamespaces::mountAndNetwork:
      return {{{"unshare", "--mount", "--net"}, true}, {{"unshare", "-rmn"}}};
  }
  return {};
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

std::vector<std::string> UnsharePrefix::around(const std::vector<std::string>& command) const {
  std::vector<std::string> whole = argv;
  whole.insert(whole.end(), command.begin(), command.end());
  return whole;
}

UnsharePrefix unsharePrefix(OwnNamespaces kinds) {
  TempFolder folder;
  const std::string probe = folder.path() + "/probe";
  std::ofstream(probe) << "probe\n";
  const bool mounts = kinds != OwnNamespaces::network;
  UnsharePrefix found;
  const bool root = geteuid() == 0;
  for (auto& [prefix, plain] : ways(kinds)) {
    if (plain && !root) continue;
    // The probe binds a file of ours over itself: it shows that mounts work in there, and changes nothing.
    std::vector<std::string> command = prefix;
    if (mounts) {
      command.insert(command.end(), {"mount", "--bind", probe, probe});
    } else {
      command.push_back("true");
    }
    command.insert(command.begin(), {"sh", "-c", "\"$@\" 2>&1", "sh"});
    const auto tried = runCommand(command, std::chrono::seconds(20));
    if (tried.status == 0) {
      found.argv = std::move(prefix);
      found.whyNot.clear();
      return found;
    }
    std::string said = tried.out;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    found.whyNot += "; " + joined(prefix) + ": " + (said.empty() ? "failed" : said);
  }
  found.whyNot = "no namespace can be made here (" + found.whyNot.substr(2) + ")";
  return found;
}

}  // namespace quillmote::testing
