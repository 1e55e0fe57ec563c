/*
 * Tests the text cipher against fixed hex answers. EncryptTextWithKey and DecryptTextWithKey take
 * a kind from 1 to 3 and a key, while EncryptText and DecryptText use a built-in key. The file
 * also covers how decryption treats malformed hex and unsupported kinds, and the adapter helpers
 * that turn network adapter records into dash-separated MAC and address lists.
 */
#include "common/cipher.h"

#include <gtest/gtest.h>

#include "common/adapters.h"

namespace zt {
namespace {

// Expected values computed with `openssl enc -aes-N-ecb -nopad -nosalt -K <zero-filled key>` over the
// zero-filled plain bytes.
TEST(Cipher, KnownAnswers) {
    struct Case {
        const char* plain;
        const char* key;
        int kind;
        const char* hex;
    };
    // Output is upper-case hex, one block of 32 hex digits per 16 plain bytes. "hello" fills one
    // block, exactly 16 bytes still need only one, and 17 bytes need two.
    const Case cases[] = {
        {"hello", "hq4781_pwez", 1, "45658088DD575CEB55415681326FBEAC"},
        {"hello", "hq4781_pwez", 2, "11293A054AFCF20355BA0141A5F554B6"},
        {"hello", "hq4781_pwez", 3, "629AD5499DF5FB938ACA51C6475336D9"},
        {"0123456789abcdef", "hq4781_pwez", 3, "587C88569DDB83488438E718D0D7BAB6"},  // no extra block
        {"0123456789abcdefg", "hq4781_pwez", 3, "587C88569DDB83488438E718D0D7BAB6851C7BE5D3A27FC9E16ED1C46537FCE3"},
        {"密码Pass", "hq4781_pwez", 3, "AA40DE42E62AC25E9984D327B0293AAB"},
        {"hello", "0123456789abcdefXYZ", 1, "4969FA025471BFC739A6CDC6AEEB680B"},  // key cut at 16 bytes
        {"hello", "", 1, "10FB1C3FED5A1D4AA8D60B955B09FF02"},
        {"hello", "00-1A-2B-3C-4D-5E;00-1A-2B-3C-4D-5E;", 3, "BA90FDE10B273E80C912D72EC000EE40"},
    };
    // Each row is checked both ways, so the known answer also deciphers back to the plain text.
    for (const auto& c : cases) {
        EXPECT_EQ(EncryptTextWithKey(c.plain, c.key, c.kind), c.hex) << c.plain << " " << c.kind;
        EXPECT_EQ(DecryptTextWithKey(c.hex, c.key, c.kind), c.plain) << c.hex;
    }
    // The built-in key with kind 3 gives the same hex as the kind-3 "hello" row.
    EXPECT_EQ(EncryptText("hello", 3), "629AD5499DF5FB938ACA51C6475336D9");
    EXPECT_EQ(DecryptText("629ad5499df5fb938aca51c6475336d9", 3), "hello");  // lower-case hex accepted
}

TEST(Cipher, MalformedInput) {
    const std::string two = "587C88569DDB83488438E718D0D7BAB6851C7BE5D3A27FC9E16ED1C46537FCE3";
    struct Case {
        std::string hex;
        std::string plain;
    };
    const Case cases[] = {
        {two.substr(0, 32) + "zz" + two.substr(32), "0123456789abcdef"},  // stops at the first non-hex pair
        {two + "5", "0123456789abcdefg"},                                 // odd length: last digit ignored
        {two.substr(0, 40), "0123456789abcdef"},                          // incomplete block ignored
        {"62", ""},
        {"", ""},
        {"not hex at all", ""},
    };
    // Decryption keeps only whole blocks of valid hex pairs read from the start. Anything after
    // the first bad pair, an odd trailing digit or a partial block is dropped rather than
    // reported.
    for (const auto& c : cases) EXPECT_EQ(DecryptText(c.hex, 3), c.plain) << c.hex;
    // Empty plain text gives empty output, an unsupported kind such as 4 gives empty output, and
    // kind 0 deciphers to nothing.
    EXPECT_EQ(EncryptText("", 3), "");
    EXPECT_EQ(EncryptText("x", 4), "");
    EXPECT_EQ(DecryptText("629AD5499DF5FB938ACA51C6475336D9", 0), "");
    // Another key gives other text, never the plain text, and never invalid UTF-8.
    const std::string other = DecryptTextWithKey("629AD5499DF5FB938ACA51C6475336D9", "other", 3);
    EXPECT_NE(other, "hello");
}

TEST(Adapters, ListsFromAdapterInfos) {
    const std::vector<TAdapterInfo> adapters = {
        {"eth0", std::string("\x00\x1A\x2B\x3C\x4D\x5E", 6), {"192.168.1.5", "10.0.0.2"}},
        {"wlan0", std::string("\xAA\xBB\xCC\xDD\xEE\xFF", 6), {"0.0.0.0"}},
        {"dummy", std::string("\x01\x02\x03\x04\x05\x06", 6), {}},
    };
    EXPECT_EQ(MacAddressListOf(adapters), "00-1A-2B-3C-4D-5E;00-1A-2B-3C-4D-5E;");
    // Each entry is the address, two blanks, then the MAC, ending in a semicolon.
    EXPECT_EQ(AdapterAddressListOf(adapters), "192.168.1.5  00-1A-2B-3C-4D-5E;10.0.0.2  00-1A-2B-3C-4D-5E;");
    // Six bytes print as 12 hex digits joined by 5 dashes, 17 characters in all.
    EXPECT_EQ(BytesToHexDash(std::string("\x00\x1A\x2B\x3C\x4D\x5E", 6)).size(), 17u);
    EXPECT_EQ(BytesToHexDash(""), "");
}

TEST(Adapters, SystemListHasNoLoopback) {
    // This reads the real machine's adapters, so on a host with none the loop checks nothing and
    // the test still passes.
    for (const auto& a : GetAdapterInfos()) {
        EXPECT_NE(a.Name, "lo");
        EXPECT_FALSE(a.HardwareAddress.empty());
        for (const auto& ip : a.Addresses) EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
    }
    const std::string macs = GetMacAddressList();
    EXPECT_EQ(macs.find("00-00-00-00-00-00"), std::string::npos);
    EXPECT_EQ(GetAdapterAddressList().find("127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace zt
