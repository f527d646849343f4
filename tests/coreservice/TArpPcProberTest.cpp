#include "coreservice/monitoring/TArpPcProber.h"
#include "support/ChildProgram.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>

namespace quorvan::test {
namespace {

using core::TArpPcProber;

std::uint32_t ipOf(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

TEST(TArpPcProber, RequestAndReplyBodies) {
  const std::array<std::uint8_t, 6> mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::string request = TArpPcProber::BuildRequest(mac, ipOf("10.0.0.1"), ipOf("10.0.0.9"));
  ASSERT_EQ(request.size(), 28u);
  EXPECT_EQ(request.substr(0, 8), std::string("\x00\x01\x08\x00\x06\x04\x00\x01", 8));
  EXPECT_EQ(request.substr(8, 6), std::string(mac.begin(), mac.end()));
  EXPECT_EQ(request.substr(14, 4), std::string("\x0a\x00\x00\x01", 4));
  EXPECT_EQ(request.substr(18, 6), std::string(6, '\0'));
  EXPECT_EQ(request.substr(24, 4), std::string("\x0a\x00\x00\x09", 4));
  // Our own request is no answer; the answer of the asked address is, that of another is not.
  EXPECT_FALSE(TArpPcProber::IsReplyFrom(request, ipOf("10.0.0.9")));
  std::string reply = TArpPcProber::BuildRequest(mac, ipOf("10.0.0.9"), ipOf("10.0.0.1"));
  reply[7] = 2;
  EXPECT_TRUE(TArpPcProber::IsReplyFrom(reply, ipOf("10.0.0.9")));
  EXPECT_FALSE(TArpPcProber::IsReplyFrom(reply, ipOf("10.0.0.8")));
  EXPECT_FALSE(TArpPcProber::IsReplyFrom(reply.substr(0, 27), ipOf("10.0.0.9")));
}

TEST(TArpPcProber, LoopbackIsThisMachineAndForeignOrBadAddressesAreNeverAlive) {
  TArpPcProber::Options options;
  options.timeoutMs = 200;
  TArpPcProber prober(options);
  struct Case {
    const char* ip;
    bool alive;
    TArpPcProber::Way way;
  };
  // 198.51.100.0/24 is a documentation range no test machine's interface holds.
  for (const Case& c : {Case{"127.0.0.1", true, TArpPcProber::Way::Loopback},
                        Case{"127.3.4.5", true, TArpPcProber::Way::Loopback},
                        Case{"198.51.100.7", false, TArpPcProber::Way::NoInterface},
                        Case{"PC01", false, TArpPcProber::Way::Invalid},
                        Case{"", false, TArpPcProber::Way::Invalid},
                        Case{"10.0.0.300", false, TArpPcProber::Way::Invalid}}) {
    TArpPcProber::Way way = TArpPcProber::Way::Packet;
    EXPECT_EQ(prober.Probe(c.ip, way), c.alive) << c.ip;
    EXPECT_EQ(way, c.way) << c.ip;
  }
}

// Runs the probe tool inside a fresh user and network namespace whose qv0 (10.213.7.1/24) is wired
// to qv1 (10.213.7.2) in a second namespace: .2 answers, .3 is nobody. Needs unprivileged user
// namespaces; where the machine forbids them the test is skipped.
class ArpProbeNamespaceTest : public ::testing::Test {
 protected:
  static constexpr int kLinkUpPolls = 1000;  // of 10 ms each
  std::string run(const std::string& probeArgs, std::string* error) {
    QProcess p;
    const std::string tool = ChildProgram::BinaryPath("quorvan_arp_probe_tool").string();
    const std::string script =
        "set -e; ip link set lo up; unshare -n sleep 30 >/dev/null 2>&1 & PEER=$!; trap 'kill $PEER' EXIT; "
        "while [ \"$(readlink /proc/$PEER/ns/net)\" = \"$(readlink /proc/self/ns/net)\" ]; do sleep 0.01; done; "
        "ip link add qv0 type veth peer name qv1; ip link set qv1 netns $PEER; "
        "nsenter -t $PEER -n sh -c 'ip addr add 10.213.7.2/24 dev qv1; ip link set qv1 up'; "
        "ip addr add 10.213.7.1/24 dev qv0; ip link set qv0 up; "
        // Until the kernel's link watch has seen the carrier, a veth end drops what it sends (the
        // peer's first ARP reply among it): wait for both ends to be operationally up.
        "up() { n=0; until $1 ip -o link show dev $2 | grep -q 'state UP '; do n=$((n+1)); "
        "[ $n -lt " + std::to_string(kLinkUpPolls) + " ] || { echo \"$2 never came up\" >&2; exit 1; }; sleep 0.01; done; }; "
        "up '' qv0; up \"nsenter -t $PEER -n\" qv1; "
        "'" + tool + "' " + probeArgs;
    p.start("unshare", {"-rn", "sh", "-c", QString::fromStdString(script)});
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      *error = p.readAllStandardError().toStdString();
      return std::string();
    }
    return p.readAllStandardOutput().toStdString();
  }

  void SetUp() override {
    QProcess probe;
    probe.start("unshare", {"-rn", "sh", "-c", "ip link add qv0 type veth peer name qv1 && unshare -n true && command -v nsenter"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
      GTEST_SKIP() << "no unprivileged network namespace with veth here";
    }
  }
};

TEST_F(ArpProbeNamespaceTest, EachWayTellsTheAnsweringSeatFromTheSilentOne) {
  TempDir dir;
  // An arping that notes its arguments and answers for .2 only.
  const auto fake = dir.path() / "arping";
  {
    std::ofstream out(fake);
    out << "#!/bin/sh\necho \"$@\" >> '" << (dir.path() / "args").string() << "'\n[ \"$7\" = 10.213.7.2 ]\n";
  }
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  std::string error;
  // Each run is a fresh pair of namespaces: the neighbour way learns nothing from the others.
  const std::string out = run("--no-packet --arping= 10.213.7.2 10.213.7.3 --arping=" + fake.string() +
                                  " 10.213.7.2 10.213.7.3 --arping= 127.0.0.1",
                              &error);
  const std::string packet = run("10.213.7.2 10.213.7.3", &error);
  ASSERT_FALSE(out.empty()) << error;
  EXPECT_EQ(out,
            "10.213.7.2 alive neighbour\n10.213.7.3 silent neighbour\n"
            "10.213.7.2 alive arping\n10.213.7.3 silent arping\n"
            "127.0.0.1 alive loopback\n");
  EXPECT_EQ(packet, "10.213.7.2 alive packet\n10.213.7.3 silent packet\n");
  std::ifstream args(dir.path() / "args");
  std::string first;
  std::getline(args, first);
  EXPECT_EQ(first, "-c 1 -w 1 -I qv0 10.213.7.2");
}

}  // namespace
}  // namespace quorvan::test
