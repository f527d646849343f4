#include "common/Base64.h"
#include "common/CipherEnvelope.h"
#include "common/MD5_ID.h"
#include "common/XXTEA.h"
#include "platform/IniFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quorvan::common;
using namespace std::string_literals;

// Word-level vectors published with TeaCrypt (Logan J. Drews) for the corrected block TEA.
TEST(XXTEATest, PublishedWordVectors) {
  struct Row {
    std::array<std::uint32_t, 4> key;
    std::vector<std::uint32_t> plain, cipher;
  };
  const std::array<std::uint32_t, 4> zero{0, 0, 0, 0};
  const std::array<std::uint32_t, 4> k{0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF};
  const std::vector<Row> rows = {
      {zero, {0x00000000, 0x00000000}, {0x053704AB, 0x575D8C80}},
      {zero, {0x01020304, 0x05060708}, {0xE6911910, 0x0C35DCDA}},
      {k, {0x01234567, 0x89ABCDEF}, {0x34354989, 0xDD7D1A7A}},
      {zero, {0x00010203, 0x04050607, 0x08090A0B}, {0x5A545AAC, 0x684EB2CB, 0x3E1B8AA0}},
      {k, {0x01234567, 0x89ABCDEF, 0x01234567}, {0xEBC5DD46, 0xBE0FEE71, 0xC6BF7193}},
      {k, {0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F}, {0x3EA0E16C, 0x9969535A, 0xE4796D50, 0xF217EEEA}},
      {k, {0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF}, {0x2B4AB1A4, 0x0E487B6D, 0x9A3AACC7, 0xE4132216}},
  };
  for (const auto& row : rows) {
    auto words = row.plain;
    XXTEAEncryptWords(words, row.key);
    EXPECT_EQ(words, row.cipher);
    XXTEADecryptWords(words, row.key);
    EXPECT_EQ(words, row.plain);
  }
  std::vector<std::uint32_t> single{0x12345678};
  XXTEAEncryptWords(single, k);
  EXPECT_EQ(single, std::vector<std::uint32_t>{0x12345678});
}

// Byte-string form with the length word, key padded with zero bytes: the vector published with
// the xxtea PHP extension (key "1234567890").
TEST(XXTEATest, StringFormAndLengthWord) {
  const std::string text = "Hello World! 你好，中国🇨🇳！";
  const std::string cipher = XXTEAEncryptString(text, "1234567890");
  EXPECT_EQ(Base64Encode(cipher), "D4t0rVXUDl3bnWdERhqJmFIanfn/6zAxAY9jD6n9MSMQNoD8TOS4rHHcGuE=");
  EXPECT_EQ(XXTEADecryptString(cipher, "1234567890"), text);

  struct SizeRow {
    std::size_t plain, cipher;
  };
  for (const auto& row : std::vector<SizeRow>{{1, 8}, {4, 8}, {5, 12}, {8, 12}, {9, 16}}) {
    const std::string plain(row.plain, 'x');
    const std::string enc = XXTEAEncryptString(plain, "key");
    EXPECT_EQ(enc.size(), row.cipher) << row.plain;
    EXPECT_EQ(XXTEADecryptString(enc, "key"), plain);
  }
  EXPECT_EQ(XXTEAEncryptString("", "key"), "");
  EXPECT_EQ(XXTEADecryptString("", "key"), "");
  // A single word is only unpacked: it is read as the length.
  EXPECT_EQ(XXTEADecryptString("\x02\0\0\0"s, "key"), "\x02\0"s);
  EXPECT_EQ(XXTEADecryptString("\x09\0\0\0"s, "key"), "");
  EXPECT_EQ(XXTEADecryptString("\x03"s, "key"), "\x03\0\0"s);
}

TEST(Base64Test, Rfc4648EncodeVectors) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\0\xff\xfe"s, "AP/+"},
  };
  for (const auto& [plain, encoded] : rows) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded), plain);
  }
}

TEST(Base64Test, DecodeRulesAndBadInput) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Zm9v\r\nYmFy", "foobar"},   // line breaks are skipped
      {"Zm9\r\nv", "foo"},          // also inside a group
      {"Zm9vY", "foo"},             // characters after the last whole group are ignored
      {"Zm9", ""},                  // shorter than one group
      {"Zg==Zm9v", "f"},            // the first "=" ends decoding
      {"Zm8=Zm9v", "fo"},
  };
  for (const auto& [text, plain] : rows) EXPECT_EQ(Base64Decode(text), plain) << text;
  // Characters outside the alphabet give garbage of the group's length, never a failure.
  EXPECT_EQ(Base64Decode("!!!!").size(), 3u);
  EXPECT_EQ(Base64Decode("\xe4\xb8\xad\xe6").size(), 3u);
}

// The envelope vectors were computed apart from this code with:
//   import struct, base64
//   def enc(v, k):
//       n, s, z, D, M = len(v), 0, v[-1], 0x9E3779B9, 0xFFFFFFFF
//       for _ in range(6 + 52 // n):
//           s = (s + D) & M; e = (s >> 2) & 3
//           for p in range(n):
//               y = v[(p + 1) % n]
//               mx = ((((z >> 5) ^ (y << 2) & M) + ((y >> 3) ^ (z << 4) & M)) & M) ^ (((s ^ y) + (k[(p & 3) ^ e] ^ z)) & M)
//               v[p] = (v[p] + mx) & M; z = v[p]
//       return v
//   def words(b): n = (len(b) + 3) // 4; return list(struct.unpack('<%dI' % n, b + b'\0' * (4 * n - len(b))))
//   def envelope(t, phrase='青山流水长'):
//       k = (words(phrase.encode()) + [0] * 4)[:4]; v = enc(words(t) + [len(t)], k)
//       return base64.b64encode(struct.pack('<%dI' % len(v), *v)).decode()
TEST(CipherEnvelopeTest, AgreesWithIndependentVectors) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a", "V3JJU2agT8I="},
      {"abcd", "TutIuEWoPe8="},
      {"abcde", "y599Cy9BSi7fYojV"},
      {"username=1001,password=密码", "Fu9uFaYzwooa2vkXllK+RuNX6TYi+J88Kk9yjn+brvWtLkdP"},
      {"m=ServerIapp&a=netbarLogin", "Zercdj5J9Ju831fBFt/iTOjwVfTrA6Xxmh72WWVDjkU="},
  };
  for (const auto& [plain, envelope] : rows) {
    EXPECT_EQ(EncodeParams(plain), envelope);
    EXPECT_EQ(DecodeParams(envelope), plain);
  }
  EXPECT_EQ(EncodeParams(""), "");
  // The phrase is a setting: another phrase gives another envelope that only it opens.
  const std::string other = EncodeParams("abcde", "another phrase");
  EXPECT_NE(other, "y599Cy9BSi7fYojV");
  EXPECT_EQ(DecodeParams(other, "another phrase"), "abcde");
  EXPECT_NE(DecodeParams(other), "abcde");
}

TEST(CipherEnvelopeTest, DamagedEnvelopesNeverFail) {
  const std::vector<std::string> damaged = {
      "", "V", "V3JJ", "####", "V3JJU2agT8I", "W3JJU2agT8I=", "y599Cy9BSi7fYoj=", "====",
      std::string(1000, 'A'), "\r\n\r\n", "中文中文中文",
  };
  for (const auto& text : damaged) {
    const std::string opened = DecodeParams(text);
    EXPECT_NE(opened, "a") << text;
    EXPECT_NE(opened, "abcde") << text;
  }
  EXPECT_EQ(DecodeParams(""), "");
}

TEST(MD5Test, DigestsAsUpperHex) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      // RFC 1321 test suite
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      // Chinese text is digested over its GBK bytes
      {"中文", "BCCE109775E8E1972E9F5FCDA3E12895"},
      {"网吧密码123", "47D9CA86E4693AD743B8117C42A9CDBC"},
  };
  for (const auto& [text, digest] : rows) EXPECT_EQ(MD5String(text), digest) << text;
  EXPECT_EQ(MD5Bytes("中文"), "A7BAC2239FCDCB3A067903D8077C4A07");
}

// Every program reads the envelope's phrase the same way: its own key, else the shared phrase.
TEST(CipherEnvelopeTest, ThePhraseIsASettingWithTheSharedDefault) {
  quorvan::test::TempDir dir;
  quorvan::platform::IniFile ini(dir.path() / "Some.Ini");
  EXPECT_EQ(ReadEnvelopePhrase(ini), kDefaultEnvelopePhrase);
  ini.writeString("Settings", "EnvelopePhrase", "");
  EXPECT_EQ(ReadEnvelopePhrase(ini), kDefaultEnvelopePhrase);
  ini.writeString("Settings", "EnvelopePhrase", "本店短语");
  EXPECT_EQ(ReadEnvelopePhrase(ini), "本店短语");
  EXPECT_EQ(ReadEnvelopePhrase(ini, "Other"), kDefaultEnvelopePhrase);
}

}  // namespace
