/*
 * Tests the loop that turns a ChunkReader's reads into output events for a host, and the tmux
 * session name filter. CollectingHost records the tab and data of each EmitOutput call and ignores
 * everything else. Chunks builds a reader that hands out prepared chunks, then ends the stream or
 * fails. The pump tests split text at awkward places and check that every event is non-empty valid
 * UTF-8, that the events joined give back the input, and that broken bytes become U+FFFD.
 */
#include "services/terminal/output_pump.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/utf8.h"

namespace velmarine::services {
namespace {

// A host that only collects output.
class CollectingHost : public SessionHost {
 public:
  void Register(const std::string& /*tab_id*/, std::shared_ptr<TerminalSession> /*session*/) override {}
  bool Unregister(const std::string& /*tab_id*/, const TerminalSession* /*session*/) override { return false; }
  void EmitOutput(const std::string& tab_id, std::string data) override {
    tabs.push_back(tab_id);
    events.push_back(std::move(data));
  }
  void EmitClosed(const std::string& /*tab_id*/) override {}

  std::vector<std::string> tabs;
  std::vector<std::string> events;
};

// A reader handing out the given chunks, then end of stream (or the given error).
ChunkReader Chunks(std::deque<std::string> chunks, std::optional<std::string> error = std::nullopt) {
  // An empty chunk would read as zero bytes and end the stream early; cut 0 in the split test, for
  // example, yields an empty first part.
  std::erase(chunks, "");  // a read of nothing is the end of the stream
  return [chunks = std::move(chunks), error](std::span<char> buf) mutable -> Result<size_t> {
    if (chunks.empty()) {
      if (error) return Fail(*error);
      return size_t{0};
    }
    std::string chunk = std::move(chunks.front());
    chunks.pop_front();
    // The copy assumes the pump's buffer holds a whole chunk; the largest chunk used here is 4096
    // bytes.
    chunk.copy(buf.data(), chunk.size());
    return chunk.size();
  };
}

TEST(OutputPump, TextSplitAtEveryByteArrivesWholeAndInOrder) {
  const std::string text =
      "a\xC3\xA9"
      "b\xE2\x82\xAC"
      "c\xF0\x9F\x98\x80"
      "d";  // 1-, 2-, 3- and 4-byte characters
  // Every pair of cut points gives up to three chunks, so each of the 13 bytes can start a read,
  // inside or outside a character.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    for (size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
      CollectingHost host;
      ASSERT_TRUE(
          RunOutputPump("t", Chunks({text.substr(0, cut), text.substr(cut, cut2 - cut), text.substr(cut2)}), host)
              .has_value());
      std::string joined;
      for (const std::string& data : host.events) {
        EXPECT_TRUE(IsValidUtf8(data)) << cut << "," << cut2;
        EXPECT_FALSE(data.empty());
        joined += data;
      }
      EXPECT_EQ(joined, text) << cut << "," << cut2;
    }
  }
}

TEST(OutputPump, InvalidBytesAndATailCutOffByTheEndBecomeReplacementCharacters) {
  struct Case {
    std::deque<std::string> chunks;
    std::vector<std::string> want;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  for (const Case& c : {
           // A lone bad byte is replaced in place. A tail cut off by the end of the stream is sent
           // as its own replacement after the text before it. Two chunks holding one unfinished
           // character give a single replacement. A held lead byte followed by "A" becomes a
           // replacement in front of the "A".
           Case{{"ok\xFFok"}, {"ok" + fffd + "ok"}},
           Case{{"x\xE2\x82"}, {"x", fffd}},
           Case{{"\xE2", "\x82"}, {fffd}},
           Case{{"\xE2", "A"}, {fffd + "A"}},
       }) {
    CollectingHost host;
    ASSERT_TRUE(RunOutputPump("t", Chunks(c.chunks), host).has_value());
    EXPECT_EQ(host.events, c.want);
  }
}

TEST(OutputPump, FullChunksCarryAtMostTheHeldTailExtraAndTheErrorEndsThePump) {
  // The first chunk is 4096 bytes ending in a lead byte, so the pump sends 4095 bytes and holds
  // the lead byte back.
  std::string first(4095, 'x');
  first += "\xF0";  // first byte of a four-byte character
  // The second chunk is also 4096 bytes; with the held byte in front, the second event is 4097
  // bytes.
  std::string second = "\x9F\x98\x80" + std::string(4093, 'y');
  CollectingHost host;
  // After the two chunks the reader fails, and the pump returns that failure unchanged.
  Status ended = RunOutputPump("tab-1", Chunks({first, second}, "read: input/output error"), host);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message(), "read: input/output error");
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[0], std::string(4095, 'x'));
  EXPECT_EQ(host.events[1].size(), 4097u);
  EXPECT_EQ(host.tabs, (std::vector<std::string>{"tab-1", "tab-1"}));
}

TEST(TmuxSessionName, KeepsOnlySafeCharacters) {
  // Only letters, digits, '_', '.' and '-' are kept, and a name left empty falls back to
  // "velmarine".
  EXPECT_EQ(SanitizeTmuxSessionName("my session!"), "mysession");
  EXPECT_EQ(SanitizeTmuxSessionName("a_b.c-D9"), "a_b.c-D9");
  EXPECT_EQ(SanitizeTmuxSessionName(""), "velmarine");
  EXPECT_EQ(SanitizeTmuxSessionName("; rm -rf ~"), "rm-rf");
  EXPECT_EQ(SanitizeTmuxSessionName("!!"), "velmarine");
}

}  // namespace
}  // namespace velmarine::services
