#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "base/CommandRunner.h"
#include "base/Strings.h"
#include "tests/support/TempDir.h"
#include "tests/trust/Repository.h"

namespace zelor::trust {

namespace {

using testing::HasSubstr;

TEST(CanonicalJson, HasOneForm) {
    const std::vector<std::pair<std::string, std::string>> kRows = {
        {R"( { "b" : [ ] , "a" : { } } )", R"({"a":{},"b":[]})"},
        {R"(["\u0041\n\t\"\\\/", true, false, null])", "[\"A\n\t\\\"\\\\/\",true,false,null]"},
        {R"({"\u00e9":1,"z":-7,"Z":18446744073709551615,"":0})",
         "{\"\":0,\"Z\":18446744073709551615,\"z\":-7,\"\xc3\xa9\":1}"},
        {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto& [text, canonical] : kRows)
        EXPECT_EQ(canonicalJson(parseJson(text, 1000).value()).value(), canonical) << text;
    for (const char* text : {"1.0", "1e2", "18446744073709551616"})
        EXPECT_FALSE(canonicalJson(parseJson(text, 1000).value())) << text;
}

TEST(Json, ThatReadersTakeInDifferentWaysIsRefused) {
    const std::vector<std::pair<std::string, std::string>> kRows = {
        {R"({"a":1,"b":{"a":2},"a":3})", "two members of one name"},
        {R"({"a":1,"\u0061":2})", "two members of one name"},
        {std::string(33, '[') + std::string(33, ']'), "more than 32 nested levels"},
        {std::string(90'000, '['), "more than 32 nested levels"},
        {std::string(100'001, ' '), "larger than 100000"},
        {"{} x", "not JSON"},
        {"", "not JSON"},
        {"\"\xff\"", "not JSON"},
        {"\"\\ud800\"", "not JSON"},
    };
    for (const auto& [text, cause] : kRows) {
        const auto json = parseJson(text, 100'000);
        ASSERT_FALSE(json) << text.substr(0, 40);
        EXPECT_THAT(json.error().text, HasSubstr(cause));
    }
    EXPECT_TRUE(parseJson(R"([{"a":1},{"a":{"a":1}}])" + std::string(9, ' '), 100));
    EXPECT_TRUE(parseJson(std::string(32, '[') + std::string(32, ']'), 100));
}

TEST(Times, HaveOneForm) {
    EXPECT_EQ(parseTime("1985-10-21T01:21:00Z").value(), 498705660);
    EXPECT_EQ(timeText(498705660), "1985-10-21T01:21:00Z");
    EXPECT_TRUE(parseTime("9999-12-31T23:59:59Z"));
    for (const char* text : {"1985-10-21T01:21:00", "1985-10-21 01:21:00Z", "1985-02-29T01:21:00Z",
                             "1985-13-01T00:00:00Z", "1985-10-21T24:00:00Z", "+985-10-21T01:21:00Z", ""})
        EXPECT_FALSE(parseTime(text)) << text;
}

TEST(Patterns, MatchWithinAPart) {
    struct Row {
        const char *pattern, *path;
        bool matches;
    };
    const std::vector<Row> kRows = {
        {"targets/*.tgz", "targets/foo.tgz", true},
        {"targets/*.tgz", "targets/foo.txt", false},
        {"foo-?.tgz", "foo-2.tgz", true},
        {"foo-?.tgz", "foo-22.tgz", false},
        {"*.tgz", "targets/foo.tgz", false},
        {"*", "a/b", false},
        {"*/*", "a/b", true},
        {"a*b*c", "aXbXbc", true},
        {"a?c", "a/c", false},
        {"[ab]", "a", false},
        {"", "", true},
    };
    for (const Row& row : kRows)
        EXPECT_EQ(pathMatches(row.pattern, row.path), row.matches) << row.pattern << " " << row.path;
    std::string stars;
    for (int i = 0; i < 1000; ++i)
        stars += "*a";
    EXPECT_FALSE(pathMatches(stars + "b", std::string(4000, 'a')));  // soon
}

TEST(Keys, OfEverySchemeAcceptTheirOwnSignaturesAlone) {
    for (const char* scheme : {"ecdsa-sha2-nistp256", "rsassa-pss-sha256", "ed25519"}) {
        const PrivateKey key = PrivateKey::fromPem(PrivateKey::make(scheme)->pem().value()).value();
        std::string signature = key.sign("text").value();
        const Json& json = key.publicKey();
        const Key good{json["keytype"], json["scheme"], json["keyval"]["public"]};
        EXPECT_EQ(good.scheme, scheme);
        EXPECT_TRUE(verifies(good, "text", signature)) << scheme;
        EXPECT_FALSE(verifies(good, "Text", signature)) << scheme;
        EXPECT_FALSE(verifies(good, "text", "")) << scheme;
        for (const char* other : {"ecdsa-sha2-nistp256", "rsassa-pss-sha256", "ed25519", "unknown"}) {
            EXPECT_EQ(verifies({good.type, other, good.value}, "text", signature), good.scheme == other);
            const bool isType = other == good.type || (other == good.scheme && good.type == "ecdsa");
            EXPECT_EQ(verifies({other, good.scheme, good.value}, "text", signature), isType) << other;
        }
        signature[signature.size() / 2] ^= 1;
        EXPECT_FALSE(verifies(good, "text", signature)) << scheme;
    }
    EXPECT_FALSE(PrivateKey::make("rot13"));
    EXPECT_FALSE(PrivateKey::fromPem("-----BEGIN PRIVATE KEY-----\n"));
}

/// What the openssl command makes of `words`, all of which follow its name.
void openssl(std::vector<std::string> words) {
    words.insert(words.begin(), {"/usr/bin/env", "openssl"});
    const auto result = base::runCommand(words, true, std::chrono::seconds(60));
    ASSERT_TRUE(result.waited && result.status == 0) << result.output;
}

TEST(Keys, AcceptWhatTheOpensslCommandSigns) {
    const test::TempDir dir;
    const std::string key = dir / "key", text = dir / "text", sig = dir / "sig", pub = dir / "pub";
    test::writeFile(text, "what is signed");
    struct Row {
        Key kind;
        std::vector<std::string> make, sign;
    };
    const std::vector<Row> kRows = {
        {{"ecdsa", "ecdsa-sha2-nistp256", ""},
         {"EC", "-pkeyopt", "ec_paramgen_curve:P-256"},
         {"dgst", "-sha256", "-sign", key, "-out", sig, text}},
        {{"rsa", "rsassa-pss-sha256", ""},
         {"RSA", "-pkeyopt", "rsa_keygen_bits:2048"},
         {"dgst", "-sha256", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:20", "-sign", key,
          "-out", sig, text}},
        {{"ed25519", "ed25519", ""},
         {"ED25519"},
         {"pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", text, "-out", sig}},
    };
    for (const Row& row : kRows) {
        std::vector<std::string> words = {"genpkey", "-out", key, "-algorithm"};
        words.insert(words.end(), row.make.begin(), row.make.end());
        openssl(words);
        openssl(row.sign);
        openssl({"pkey", "-in", key, "-pubout", "-out", pub});
        Key known = row.kind;
        known.value = test::readFile(pub);
        EXPECT_TRUE(verifies(known, "what is signed", test::readFile(sig))) << known.scheme;
        if (known.type == "rsa") continue;
        // The raw key is at the end of the DER form.
        openssl({"pkey", "-in", key, "-pubout", "-outform", "DER", "-out", pub});
        const std::string der = test::readFile(pub);
        known.value = base::hexadecimal(der.substr(der.size() - (known.type == "ecdsa" ? 65 : 32)));
        EXPECT_TRUE(verifies(known, "what is signed", test::readFile(sig))) << known.scheme;
    }
}

TEST(Keys, AreOneInEveryForm) {
    const test::TempDir dir;
    const std::string key = dir / "key", text = dir / "text", sig = dir / "sig", pub = dir / "pub";
    test::writeFile(text, "what is signed");
    openssl({"genpkey", "-out", key, "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    openssl({"dgst", "-sha256", "-sign", key, "-out", sig, text});
    std::set<std::string> identities;
    for (const char* form : {"-ec_conv_form=uncompressed", "-ec_conv_form=compressed", "-ec_conv_form=hybrid",
                             "-ec_param_enc=explicit"}) {
        const std::string option = form;
        const auto cut = option.find('=');
        openssl({"pkey", "-in", key, "-pubout", "-out", pub, option.substr(0, cut), option.substr(cut + 1)});
        std::string identity;
        EXPECT_TRUE(verifies({"ecdsa", "ecdsa-sha2-nistp256", test::readFile(pub)}, "what is signed",
                             test::readFile(sig), &identity));
        identities.insert(identity);
    }
    EXPECT_EQ(identities.size(), 1U) << "one key cannot sign for two";
}

TEST(Keys, AreRefusedWhenTheyAreWeakOrOnAnotherCurve) {
    const test::TempDir dir;
    const std::string key = dir / "key", text = dir / "text", sig = dir / "sig", pub = dir / "pub";
    test::writeFile(text, "what is signed");
    const std::vector<std::pair<Key, std::vector<std::string>>> kRows = {
        {{"rsa", "rsassa-pss-sha256", ""}, {"RSA", "-pkeyopt", "rsa_keygen_bits:1024"}},
        {{"ecdsa", "ecdsa-sha2-nistp256", ""}, {"EC", "-pkeyopt", "ec_paramgen_curve:secp256k1"}},
    };
    for (const auto& [kind, make] : kRows) {
        std::vector<std::string> words = {"genpkey", "-out", key, "-algorithm"};
        words.insert(words.end(), make.begin(), make.end());
        openssl(words);
        words = {"dgst", "-sha256", "-sign", key, "-out", sig, text};
        if (kind.type == "rsa") words.insert(words.begin() + 2, {"-sigopt", "rsa_padding_mode:pss"});
        openssl(words);
        openssl({"pkey", "-in", key, "-pubout", "-out", pub});
        EXPECT_FALSE(
            verifies({kind.type, kind.scheme, test::readFile(pub)}, "what is signed", test::readFile(sig)));
        EXPECT_FALSE(PrivateKey::fromPem(test::readFile(key)));
    }
}

TEST(Keys, MayHaveNotesAndOlderIds) {
    const Json plain = {
        {"keytype", "ecdsa"}, {"scheme", "ecdsa-sha2-nistp256"}, {"keyval", {{"public", "P"}}}};
    Json noted = plain, old = plain;
    noted["x-owner"] = "somebody";
    old.update({{"keytype", "ecdsa-sha2-nistp256"}, {"keyid_hash_algorithms", {"sha256", "sha512"}}});
    const auto idOf = [](const Json& json) { return *digestOf("sha256", *canonicalJson(json)); };
    for (const auto& [id, key, right] :
         std::vector<std::tuple<std::string, Json, bool>>{{idOf(plain), plain, true},
                                                          {idOf(plain), noted, true},
                                                          {idOf(noted), noted, true},
                                                          {idOf(old), plain, true},
                                                          {idOf(noted), plain, false},
                                                          {"", plain, false}}) {
        JsonReader reader;
        readKeys(reader, {{id, key}});
        EXPECT_EQ(reader.fault.empty(), right) << id << " " << key;
    }
}

TEST(Metadata, ThatIsMalformedIsRefused) {
    const std::vector<std::pair<const char*, std::string>> kRows = {
        {R"({"version": 0})", "\"version\" is not an integer of at least 1"},
        {R"({"version": 9223372036854775808})", "\"version\" is not"},
        {R"({"version": "1"})", "\"version\" is not"},
        {R"({"expires": "never"})", "YYYY-MM-DD"},
        {R"({"spec_version": 1})", "\"spec_version\" is not a string"},
        {R"({"targets": []})", "\"targets\" is not an object"},
        {R"({"targets": {"a": {"length": -1, "hashes": {"sha256": "00"}}}})", "\"length\" is not"},
        {R"({"targets": {"a": {"length": 1, "hashes": {}}}})", "\"hashes\" is empty"},
        {R"({"targets": {"a": {"length": 1, "hashes": {"sha256": "0g"}}}})", "not hexadecimal"},
        {R"({"targets": {"../a": {"length": 1, "hashes": {"sha256": "00"}}}})", "path ../a is not allowed"},
        {R"({"targets": {"/a": {"length": 1, "hashes": {"sha256": "00"}}}})", "path /a is not allowed"},
        {R"({"targets": {"a": 7}})", "\"length\" is not"},
        {R"({"delegations": {"keys": {}, "roles": {}}})", "\"roles\" is not an array"},
        {R"({"delegations": {"keys": {}, "roles": [{"name": "root", "keyids": [], "threshold": 1, "paths": []}]}})",
         "may not be named \"root\""},
        {R"({"delegations": {"keys": {}, "roles": [{"name": "Root", "keyids": [], "threshold": 1, "paths": []}]}})",
         "may not be named \"Root\""},
        {R"({"delegations": {"keys": {}, "roles": [{"name": "r", "keyids": [], "threshold": 0, "paths": []}]}})",
         "\"threshold\" is not"},
        {R"({"delegations": {"keys": {}, "roles": [{"name": "r", "keyids": [], "threshold": 1}]}})",
         "needs one of"},
        {R"({"delegations": {"keys": {}, "roles": [7]}})", "\"name\" is missing"},
        {R"({"delegations": {"keys": {"k": 7}, "roles": []}})", "\"keytype\" is missing"},
    };
    for (const auto& [change, cause] : kRows) {
        Json content = Repository::header("targets");
        content["targets"] = Json::object();
        EXPECT_TRUE(readTargets(content));
        content.update(Json::parse(change));
        const auto targets = readTargets(content);
        ASSERT_FALSE(targets) << change;
        EXPECT_THAT(targets.error().text, HasSubstr(cause));
    }
    for (const char* file :
         {"[]", "{}", R"({"signed": [], "signatures": []})", R"({"signed": {}, "signatures": [1]})",
          R"({"signed": {"a": 0.5}, "signatures": []})"})
        EXPECT_FALSE(readSignedFile(file, 1000)) << file;
}

}  // namespace

}  // namespace zelor::trust
