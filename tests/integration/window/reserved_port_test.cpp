// The install's port reservation (resources/sysctl/reserve-port.sh) on its own: the list it merges, the
// drop-in it writes and when it reserves the port at once, and what a reserved port means to the kernel.
// Everything that changes a live value does so in a network namespace of its own, never on the machine's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "app_process.hpp"
#include "net/serve.hpp"
#include "own_namespaces.hpp"

namespace quillmote {
namespace {

const std::string port = std::to_string(Wire::port);

testing::CommandResult script(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"sh", QUILLMOTE_RESERVE_PORT_SCRIPT};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return testing::runCommand(command);
}

TEST(ReservePortScript, MergesTheMachinesListWithThePortOnce) {
  struct Case {
    std::string list;
    std::optional<std::string> merged;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"", port},
      {"\n", port},
      {"48270-48279", "48270-48279," + port},
      {"1000-2000,40000", "1000-2000,40000," + port},
      {"58000-59000", "58000-59000"},
      {port + "-" + port, port + "-" + port},
      {"58943-60999,1-58941", "58943-60999,1-58941," + port},
      {port, port},
      {"40000," + port + ",1000-2000", "40000," + port + ",1000-2000"},
      {" 1000-2000 ,, 40000 ,\n\t", "1000-2000,40000," + port},
      {"40000 40000,\t40000", "40000," + port},
      {"12a", std::nullopt},
      {"1-2-3", std::nullopt},
      {"-5", std::nullopt},
      {"5-", std::nullopt},
      {"*", std::nullopt},
  };
  for (const auto& [list, merged] : cases) {
    SCOPED_TRACE("list \"" + list + "\"");
    const auto result = script({"merge", list, port});
    if (merged) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, *merged + "\n");
    } else {
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
    }
  }
}

// Where the running list cannot be written, the install tells how to reserve the port as root, with a command
// found from any PATH (sysctl lives in /sbin, which an ordinary user's PATH lacks). Root runs the script as
// the user nobody, who can change nothing live either.
TEST(ReservePortScript, InstallThatCannotReserveNamesTheRootCommandByItsPath) {
  namespace fs = std::filesystem;
  testing::TempFolder folder;
  const std::string shared = folder.path() + "/shared";
  fs::create_directory(shared);
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(shared, fs::perms::all);
  std::vector<std::string> command = {"sh", QUILLMOTE_RESERVE_PORT_SCRIPT, "install", shared + "/q.conf",
                                      port};
  if (geteuid() == 0) {
    const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> probe = nobody;
    probe.emplace_back("true");
    if (testing::runCommand(probe).status != 0) GTEST_SKIP() << "root cannot become the user nobody here";
    command.insert(command.begin(), nobody.begin(), nobody.end());
  }
  command.insert(command.begin(), {"sh", "-c", "exec 2>&1; \"$@\"", "sh"});
  const auto ran = testing::runCommand(command);
  ASSERT_EQ(ran.status, 0) << ran.out;
  if (ran.out.find("(installing into a chroot)") != std::string::npos ||
      ran.out.find("is reserved already") != std::string::npos) {
    GTEST_SKIP() << "nothing is left to reserve here: " << ran.out;
  }
  const std::string asRoot = "; as root: ";
  const auto hint = ran.out.find(asRoot);
  ASSERT_NE(hint, std::string::npos) << ran.out;
  const auto start = hint + asRoot.size();
  const std::string program = ran.out.substr(start, ran.out.find(' ', start) - start);
  EXPECT_TRUE(program.starts_with('/')) << ran.out;
  EXPECT_EQ(access(program.c_str(), X_OK), 0) << ran.out;
}

class ReservePortInOwnNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    unshare_ = testing::unsharePrefix(testing::OwnNamespaces::network);
    if (!unshare_.made()) GTEST_SKIP() << unshare_.whyNot;
  }

  // Runs sh code in a fresh network namespace of its own, its standard error joined to its output.
  testing::CommandResult run(const std::string& code, const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> command = {"sh", "-c", "exec 2>&1; " + code, "sh"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testing::runCommand(unshare_.around(command));
  }

  testing::TempFolder folder_;
  testing::UnsharePrefix unshare_;
};

// Onto the running system: the drop-in holds the namespace's list and the port, the port is reserved at once,
// and a second install finds it reserved and writes the same drop-in.
TEST_F(ReservePortInOwnNetwork, InstallReservesThePortBesideTheListAtOnce) {
  const std::string dropIn = folder_.path() + "/lib/sysctl.d/60-quillmote.conf";
  const auto ran = run(R"sh(script=$1 dropin=$2 port=$3
printf '40000,1000-2000\n' >/proc/sys/net/ipv4/ip_local_reserved_ports &&
  sh "$script" install "$dropin" "$port" && cp "$dropin" "$dropin.first" &&
  sh "$script" install "$dropin" "$port" && echo "live: $(cat /proc/sys/net/ipv4/ip_local_reserved_ports)"
)sh",
                       {QUILLMOTE_RESERVE_PORT_SCRIPT, dropIn, port});
  ASSERT_EQ(ran.status, 0) << ran.out;
  if (ran.out.find("(installing into a chroot)") != std::string::npos) {
    GTEST_SKIP() << "this runs in a chroot, where the install rightly reserves nothing at once";
  }
  const std::string merged = "1000-2000,40000," + port;
  EXPECT_NE(
      ran.out.find("-- Port " + port + " reserved now: net.ipv4.ip_local_reserved_ports = " + merged + "\n"),
      std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("-- Port " + port + " is reserved already"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\nlive: " + merged + "\n"), std::string::npos) << ran.out;
  const std::string first = testing::runCommand({"cat", dropIn + ".first"}).out;
  EXPECT_NE(first.find("\nnet.ipv4.ip_local_reserved_ports = " + merged + "\n"), std::string::npos) << first;
  EXPECT_EQ(testing::runCommand({"cat", dropIn}).out, first);
}

// Into a staging tree the running kernel is not the target's: the drop-in holds the port alone and nothing
// live changes.
TEST_F(ReservePortInOwnNetwork, InstallIntoAStagingTreeLeavesTheLiveListAlone) {
  const auto ran = run(R"sh(script=$1 stage=$2 port=$3
printf '40000\n' >/proc/sys/net/ipv4/ip_local_reserved_ports &&
  DESTDIR=$stage sh "$script" install /usr/lib/sysctl.d/q.conf "$port" &&
  echo "live: $(cat /proc/sys/net/ipv4/ip_local_reserved_ports)"
)sh",
                       {QUILLMOTE_RESERVE_PORT_SCRIPT, folder_.path() + "/stage", port});
  ASSERT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("not reserved now (installing into the staging tree"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\nlive: 40000\n"), std::string::npos) << ran.out;
  const std::string dropIn =
      testing::runCommand({"cat", folder_.path() + "/stage/usr/lib/sysctl.d/q.conf"}).out;
  EXPECT_NE(dropIn.find("\nnet.ipv4.ip_local_reserved_ports = " + port + "\n"), std::string::npos) << dropIn;
}

// In a chroot whose /proc is the machine's, nothing live changes either. The chroot is built in a mount
// namespace of its own from the machine's /usr (read-only) and /proc.
TEST(ReservePortScript, InstallInAChrootLeavesTheLiveListAlone) {
  const auto chroot = testing::systemProgram("chroot");
  if (!chroot) GTEST_SKIP() << "chroot is not installed (coreutils puts it in /usr/sbin)";
  const auto unshare = testing::unsharePrefix(testing::OwnNamespaces::mountAndNetwork);
  if (!unshare.made()) GTEST_SKIP() << unshare.whyNot;
  testing::TempFolder folder;
  const std::string build = R"sh(exec 2>&1
set -e
chroot=$1 script=$2 root=$3 port=$4
mkdir -p "$root/usr" "$root/proc" "$root/tmp"
for link in bin sbin lib lib64; do
  if [ -L "/$link" ]; then cp -P "/$link" "$root/$link"
  elif [ -d "/$link" ]; then mkdir "$root/$link" && mount --bind "/$link" "$root/$link"; fi
done
mount --bind /usr "$root/usr"
mount -o remount,bind,ro "$root/usr"
mount --rbind /proc "$root/proc"
cp "$script" "$root/tmp/reserve-port.sh"
printf '40000\n' >/proc/sys/net/ipv4/ip_local_reserved_ports
"$chroot" "$root" /bin/sh /tmp/reserve-port.sh install /tmp/lib/sysctl.d/q.conf "$port"
echo "live: $(cat /proc/sys/net/ipv4/ip_local_reserved_ports)"
)sh";
  const auto ran = testing::runCommand(unshare.around(
      {"sh", "-c", build, "sh", *chroot, QUILLMOTE_RESERVE_PORT_SCRIPT, folder.path() + "/root", port}));
  ASSERT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("-- Port " + port + " not reserved now (installing into a chroot)\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("\nlive: 40000\n"), std::string::npos) << ran.out;
}

// Measured: with a range of five local ports, outgoing connections are given the companion's port until it is
// reserved, and never after.
TEST_F(ReservePortInOwnNetwork, ReservedPortIsNeverGivenToAnOutgoingConnection) {
  const int low = Wire::port - 2, high = Wire::port + 2;
  for (const std::string& reserved : {std::string(), port}) {
    SCOPED_TRACE("reserved \"" + reserved + "\"");
    const auto ran = run(R"sh(program=$1 reserved=$2 low=$3 high=$4
echo "$low $high" >/proc/sys/net/ipv4/ip_local_port_range &&
  printf '%s\n' "$reserved" >/proc/sys/net/ipv4/ip_local_reserved_ports && exec "$program" $((low - 10))
)sh",
                         {QUILLMOTE_EPHEMERAL_PORTS, reserved, std::to_string(low), std::to_string(high)});
    ASSERT_EQ(ran.status, 0) << ran.out;
    std::set<int> given;
    std::istringstream lines(ran.out);
    for (int local = 0; lines >> local;) given.insert(local);
    ASSERT_FALSE(given.empty()) << ran.out;
    EXPECT_GE(*given.begin(), low);
    EXPECT_LE(*given.rbegin(), high);
    EXPECT_EQ(given.contains(Wire::port), reserved.empty()) << ran.out;
  }
}

}  // namespace
}  // namespace quillmote
