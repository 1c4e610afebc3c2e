// The real executable against a host whose messages would make it use memory
// or log lines out of all proportion: an answer that would pass the message
// limit is not sent, memory running out drops the one message, and the log
// shows a long message by its beginning. Each test ends by showing that the
// plug-in still answers a following event.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "Platform/Json.h"
#include "support/KeyPressSession.h"
#include "support/TempFolder.h"
#include "support/TestHost.h"

namespace {

constexpr const char* kRedKey = "vornwick.corlavaine.tag-red";
constexpr const char* kParseFailure = "Failed to parse the JSON data: ";
constexpr std::size_t kMessageLimit = std::size_t{16} << 20;

// A "willAppear" of the red colour key: its answer is a "setTitle" that
// carries the context back.
std::string willAppear(const std::string& context) {
  return R"({"event":"willAppear","action":")" + std::string(kRedKey) + R"(","context":)" +
         context + R"(,"payload":{}})";
}

// A field of /proc/PID/status in kB, such as "VmHWM".
std::optional<long> statusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

class LimitsTest : public ::testing::Test {
 protected:
  ::testing::AssertionResult start(PluginProcess::Options options = {}) {
    auto started = session_.start(std::move(options));
    if (!started.ok()) return ::testing::AssertionFailure() << started.error().description;
    return ::testing::AssertionSuccess();
  }

  PluginProcess& process() { return session_.process(); }

  // Whether the next command is the answer to a "willAppear" sent now: the
  // plug-in handles messages, and sent nothing in between.
  ::testing::AssertionResult answersNext() {
    auto settled = session_.settle();
    if (!settled) return ::testing::AssertionFailure() << settled.error().description;
    const auto& [commands, answer] = settled.value();
    if (!commands.empty()) {
      return ::testing::AssertionFailure() << "the next command is " << commands.front();
    }
    Json want = {{"event", "setTitle"},
                 {"context", answer.at("context")},
                 {"payload", {{"target", 0}, {"title", "Red"}}}};
    if (answer != want) return ::testing::AssertionFailure() << "the answer is " << answer;
    return ::testing::AssertionSuccess();
  }

  KeyPressSession session_;
  TestHost& host_ = session_.host();
};

// Contexts 500 levels deep: pretty-printed with two blanks a level, 30,000
// leaves in 61 KB would be answered with about 30 MB, 520,000 leaves in 1 MiB
// with about 520 MB.
TEST_F(LimitsTest, AnAnswerPastTheMessageLimitIsNotSent) {
  ASSERT_TRUE(start());
  for (int leafCount : {30000, 520000}) {
    std::string leaves = "0";
    for (int i = 1; i < leafCount; ++i) leaves += ",0";
    std::string context = std::string(500, '[') + leaves + std::string(500, ']');
    ASSERT_TRUE(host_.sendText(willAppear(context)));
    EXPECT_TRUE(answersNext()) << leafCount << " leaves";
  }
  // Nothing sent and nothing logged for either.
  EXPECT_EQ(process().standardError(), "");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The writer stopped at the limit: the peak is a small multiple of it (the
  // text as it grows past the limit, the values of the context), not the
  // hundreds of MB of the whole answer. Under AddressSanitizer freed memory
  // stays held for a while, so the peak tells nothing there.
  auto peak = statusKilobytes(process().pid(), "VmHWM");
  ASSERT_TRUE(peak);
  EXPECT_LT(*peak * 1024, 8 * static_cast<long>(kMessageLimit)) << *peak << " kB";
#endif
}

// Memory runs out while a 16 MiB message is read into values: that message is
// dropped with one short line, and the next one is answered.
TEST_F(LimitsTest, MemoryRunningOutDropsTheMessageAndTheProcessGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "The sanitizers reserve more address space than any limit leaves";
#endif
  // The address space the plug-in takes once registered, from a first run
  // without a limit.
  long baseline = 0;
  {
    TestHost host;
    auto plain = startRegisteredPlugin(host);
    ASSERT_TRUE(plain.ok()) << plain.error().description;
    auto size = statusKilobytes(plain.value().process->pid(), "VmSize");
    ASSERT_TRUE(size);
    baseline = *size;
  }
  // Room for reading the message and a few copies of it, not for its values.
  long limit = baseline + 6 * static_cast<long>(kMessageLimit / 1024);
  TempFolder folder;
  std::string wrapper =
      folder.write("limited", "#!/bin/sh\nulimit -v " + std::to_string(limit) + "\nexec '" +
                                  PluginProcess::kBundledExecutable + "' \"$@\"\n");
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  PluginProcess::Options options;
  options.executable = wrapper;
  ASSERT_TRUE(start(std::move(options)));

  // Eight million numbers: far more memory as values than as text.
  std::string numbers = R"({"event":"willAppear","context":[0)";
  while (numbers.size() < kMessageLimit - 16) numbers += ",0";
  numbers += "]}";
  ASSERT_LE(numbers.size(), kMessageLimit);
  ASSERT_TRUE(host_.sendBinary(numbers));
  EXPECT_TRUE(answersNext());
  EXPECT_TRUE(process().isAlive());
  std::string log = process().standardError();
  EXPECT_EQ(process().countInStandardError(kParseFailure), 1u) << log.substr(0, 4000);
  EXPECT_LT(log.size(), 4096u);
  EXPECT_NE(log.find("{length = " + std::to_string(numbers.size()) + ", bytes = 0x7b226576"),
            std::string::npos)
      << log.substr(0, 4000);
}

// A refused 16 MiB message is shown by its beginning and its length.
TEST_F(LimitsTest, TheLineOfALongMessageStaysShort) {
  ASSERT_TRUE(start());
  std::string spaces = "[" + std::string(kMessageLimit - 2, ' ') + "]";
  ASSERT_TRUE(host_.sendBinary(spaces));
  ASSERT_TRUE(host_.sendText(spaces));
  EXPECT_TRUE(answersNext());
  std::string log = process().standardError();
  EXPECT_EQ(process().countInStandardError(kParseFailure), 2u) << log.substr(0, 4000);
  EXPECT_LT(log.size(), 2 * 4096u);
  EXPECT_NE(log.find("{length = 16777216, bytes = 0x5b202020 20202020 "), std::string::npos)
      << log.substr(0, 4000);
  EXPECT_NE(log.find(kParseFailure + std::string("[   ")), std::string::npos)
      << log.substr(0, 4000);
  EXPECT_NE(log.find("... (length = 16777216)"), std::string::npos) << log.substr(0, 4000);
}

}  // namespace
