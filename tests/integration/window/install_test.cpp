// `cmake --install` of this build into a fresh prefix: both programs, their two modules, the launcher
// entry and its icon, the user unit, the man pages and the ufw profile land in the standard places, the entry
// starts an installed program, the installed programs run, and the companion's port is reserved against the
// kernel's choice of outgoing ports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_process.hpp"
#include "net/serve.hpp"
#include "own_namespaces.hpp"
#include "quillmote/version.hpp"

namespace quillmote {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr const char* reservedPorts = "/proc/sys/net/ipv4/ip_local_reserved_ports";

struct Installed {
  std::string out;            // what the install printed
  std::string reservedAfter;  // the list of reserved ports it left
};

// cmake --install of this build into prefix. The install reserves the companion's port at once where it may,
// so it runs in a network namespace of its own, whose list of reserved ports starts as reservedBefore. Skips
// where no namespace can be made and the install would change this machine's list, or the caller needs one.
void installInto(const testing::TempFolder& prefix, Installed* installed = nullptr,
                 const std::string& reservedBefore = "") {
  const std::vector<std::string> install = {QUILLMOTE_CMAKE_COMMAND, "--install", QUILLMOTE_BUILD_DIR,
                                            "--prefix", prefix.path()};
  const auto network = testing::unsharePrefix(testing::OwnNamespaces::network);
  if (!network.made()) {
    if (installed != nullptr) GTEST_SKIP() << "this needs a network namespace of its own: " << network.whyNot;
    if (access(reservedPorts, W_OK) == 0) {
      GTEST_SKIP() << "installing here would change this machine's reserved ports: " << network.whyNot;
    }
    std::vector<std::string> command = {"sh", "-c", "\"$@\" 2>&1", "sh"};
    command.insert(command.end(), install.begin(), install.end());
    const auto ran = testing::runCommand(command, std::chrono::seconds(120));
    ASSERT_EQ(ran.status, 0) << ran.out;
    return;
  }
  testing::TempFolder scratch;
  const std::string after = scratch.path() + "/reserved";
  const std::string code = R"sh(before=$1 after=$2; shift 2
printf '%s\n' "$before" >/proc/sys/net/ipv4/ip_local_reserved_ports || exit 77
"$@" 2>&1 || exit
cat /proc/sys/net/ipv4/ip_local_reserved_ports >"$after"
)sh";
  std::vector<std::string> command = {"sh", "-c", code, "sh", reservedBefore, after};
  command.insert(command.end(), install.begin(), install.end());
  const auto ran = testing::runCommand(network.around(command), std::chrono::seconds(120));
  if (ran.status == 77) GTEST_SKIP() << "cannot set the reserved ports in a network namespace of its own";
  ASSERT_EQ(ran.status, 0) << ran.out;
  if (installed != nullptr) {
    installed->out = ran.out;
    installed->reservedAfter = read(after);
    if (!installed->reservedAfter.empty() && installed->reservedAfter.back() == '\n') {
      installed->reservedAfter.pop_back();
    }
  }
}

TEST(DesktopInstall, PutsProgramsEntryAndIconInStandardPlaces) {
  testing::TempFolder prefix;
  ASSERT_NO_FATAL_FAILURE(installInto(prefix));
  if (IsSkipped()) return;

  const fs::path root = prefix.path();
  for (const char* file :
       {"bin/quillmote-companion", "bin/quillmote", "share/applications/quillmote-companion.desktop",
        "share/icons/hicolor/scalable/apps/quillmote-companion.svg", QUILLMOTE_INSTALLED_DESKTOP_MODULE,
        QUILLMOTE_INSTALLED_TRUST_MODULE, "lib/systemd/user/quillmote.service",
        "share/man/man1/quillmote.1.gz", "share/man/man1/quillmote-companion.1.gz",
        "etc/ufw/applications.d/quillmote", "lib/firewalld/services/quillmote.xml"}) {
    EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
  }
  // Both firewalls' files open the companion's port and nothing else.
  EXPECT_NE(read(root / "etc/ufw/applications.d/quillmote").find("\nports=58942/tcp\n"), std::string::npos);
  const std::string service = read(root / "lib/firewalld/services/quillmote.xml");
  EXPECT_NE(service.find("<port protocol=\"tcp\" port=\"58942\"/>"), std::string::npos) << service;
  EXPECT_EQ(service.find("<port", service.find("<port") + 1), std::string::npos) << service;
  const auto wellFormed = testing::runCommand(
      {"/usr/bin/python3", "-c", "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])",
       (root / "lib/firewalld/services/quillmote.xml").string()});
  EXPECT_EQ(wellFormed.status, 0) << "quillmote.xml is not well-formed XML";

  const std::string entry = read(root / "share/applications/quillmote-companion.desktop");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0U);
  for (const char* line : {"\nType=Application\n", "\nName=Quillmote Companion\n",
                           "\nExec=quillmote-companion\n", "\nIcon=quillmote-companion\n"}) {
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  }

  const auto check = testing::runCommand({(root / "bin/quillmote-companion").string(), "--hid-check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "Virtual HID is not available on this computer (no /dev/uhid).\n");
}

// Both installed programs answer --version with the project's version and exit, with no display to open.
TEST(DesktopInstall, ProgramsPrintTheVersionWithoutADisplay) {
  testing::TempFolder prefix;
  ASSERT_NO_FATAL_FAILURE(installInto(prefix));
  if (IsSkipped()) return;
  for (const std::string program : {"quillmote", "quillmote-companion"}) {
    const auto ran = testing::runCommand(
        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", prefix.path() + "/bin/" + program, "--version"});
    EXPECT_EQ(ran.status, 0) << program;
    EXPECT_EQ(ran.out, program + " " + projectVersion + "\n") << program;
  }
}

// The installed programs find the script resource and the modules in the prefix they were installed to,
// wherever that is: a scripted request is answered by resolve.py, not with "Resolve support files are
// missing.", and serve loads its accessibility module (it asks for access at its start) without a complaint;
// the desktop module is found the same way.
TEST(DesktopInstall, InstalledCompanionFindsItsScript) {
  testing::TempFolder prefix;
  ASSERT_NO_FATAL_FAILURE(installInto(prefix));
  if (IsSkipped()) return;
  const fs::path root = prefix.path();
  ASSERT_TRUE(fs::is_regular_file(root / "share/quillmote/resolve.py"));

  const std::string script = R"(set -u
bin=$1; dir=$2
(umask 077; head -c 32 /dev/urandom | base64 >"$dir/key")
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$bin/quillmote" serve --port "$port" --key-file "$dir/key" >"$dir/serve.out" 2>&1 &
pid=$!
for _ in $(seq 1 200); do grep -q "Ready to pair" "$dir/serve.out" && break; sleep 0.05; done
"$bin/quillmote" send --host 127.0.0.1 --port "$port" --key-file "$dir/key" status
kill "$pid"; wait "$pid"
cat "$dir/serve.out"
)";
  const auto sent = testing::runCommand(
      {"/bin/sh", "-c", script, "sh", (root / "bin").string(), prefix.path()}, std::chrono::seconds(60));
  EXPECT_NE(sent.out.find("\"message\""), std::string::npos) << sent.out;
  EXPECT_EQ(sent.out.find("Resolve support files are missing."), std::string::npos) << sent.out;
  EXPECT_NE(sent.out.find("Ready to pair"), std::string::npos) << sent.out;
  EXPECT_EQ(sent.out.find("desktop services unavailable"), std::string::npos) << sent.out;
  EXPECT_EQ(sent.out.find("accessibility check unavailable"), std::string::npos) << sent.out;
}

// The drop-in keeps what the machine reserved at install time and adds the port; the install onto the running
// system reserves it at once.
TEST(DesktopInstall, ReservesThePortBesideTheMachinesList) {
  testing::TempFolder prefix;
  Installed installed;
  ASSERT_NO_FATAL_FAILURE(installInto(prefix, &installed, "40000,1000-2000"));
  if (IsSkipped()) return;
  if (installed.out.find("(installing into a chroot)") != std::string::npos) {
    GTEST_SKIP() << "this runs in a chroot, where the install rightly reserves nothing at once";
  }
  const std::string merged = "1000-2000,40000," + std::to_string(Wire::port);
  const std::string dropIn = read(fs::path(prefix.path()) / "lib/sysctl.d/60-quillmote.conf");
  EXPECT_NE(dropIn.find("\nnet.ipv4.ip_local_reserved_ports = " + merged + "\n"), std::string::npos)
      << dropIn;
  EXPECT_EQ(installed.reservedAfter, merged) << installed.out;
}

}  // namespace
}  // namespace quillmote
