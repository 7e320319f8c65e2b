#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "agent/http/HttpClient.h"
#include "agent/http/HttpTransfer.h"
#include "agent/http/SystemProxy.h"
#include "base/SystemRoot.h"
#include "support/Nginx.h"
#include "support/RawServer.h"
#include "support/RepositoryServer.h"
#include "support/TlsServer.h"

namespace zelor::agent {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

struct NetworkTest : testing::Test {
    test::TempDir root;
    test::RepositoryServer server;
    test::RawServer proxy;  ///< answers what it is set up to answer
    HttpClient client;

    NetworkTest() {
        setSystemRoot(root.path().string());
        server.publish("a", "direct");
        proxy.setAnswers(
            {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied", "", "", ""});
    }
    void use(const std::string& lines) {
        test::writeFile(root / "etc/zelor/zelor.ini", "[Network]\n" + lines);
    }
    /// The body, or the error behind "failed: ".
    std::string get(const std::string& url) {
        std::string body;
        HttpRequest request;
        request.url = url;
        request.onBody = [&](std::string_view piece) {
            body += piece;
            return true;
        };
        const HttpResult result = client.perform(request);
        return result.outcome == HttpOutcome::answered ? body : "failed: " + result.error;
    }
    std::string proxyUrl(const std::string& credentials = "") {
        return "http://" + credentials + proxy.url().substr(7);
    }
};

TEST_F(NetworkTest, TheProxyIsTheOneOfTheSettingsAlone) {
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY", "https_proxy"})
        ::setenv(name, proxy.url().c_str(), 1);
    EXPECT_EQ(get(server.url() + "/a"), "direct");
    EXPECT_THAT(proxy.takeAsked(), IsEmpty());
    ::setenv("no_proxy", "*", 1);
    use("Proxy = " + proxyUrl("us%40er:pass@") + "\n");
    EXPECT_EQ(get("http://patches.invalid/a"), "proxied") << "the proxy resolves names";
    EXPECT_THAT(proxy.takeAsked(),
                ElementsAre(AllOf(StartsWith("GET http://patches.invalid/a HTTP/1.1\r\n"),
                                  HasSubstr("Proxy-Authorization: Basic dXNAZXI6cGFzcw==\r\n"))));
    EXPECT_THAT(server.takeLog(), testing::SizeIs(1));
    for (const char* direct : {"127.0.0.1", "a.example b.example,127.0.0.1", "*"}) {
        use("Proxy = " + proxyUrl() + "\nNoProxy = " + direct + "\n");
        EXPECT_EQ(get(server.url() + "/a"), "direct") << direct;
        EXPECT_THAT(proxy.takeAsked(), IsEmpty()) << direct;
    }
}

TEST_F(NetworkTest, TheProxyOfTheSystemIsAskedFor) {
    const std::string tool = root / "tools/scutil";
    const std::string address = proxyUrl().substr(7);
    const auto colon = address.find(':');
    test::writeFile(tool, "#!/bin/sh\n[ \"$1\" = --proxy ] && echo run >>" + (root / "runs") +
                              " && printf '<dictionary> {\\n  HTTPEnable : 1\\n  HTTPPort : " +
                              address.substr(colon + 1) + "\\n  HTTPProxy : " + address.substr(0, colon) +
                              "\\n  ExceptionsList : <array> {\\n    0 : *.direct\\n  }\\n}\\n'\n");
    ::chmod(tool.c_str(), 0755);
    ::setenv("PATH", (root / "tools:/usr/bin:/bin").c_str(), 1);
    use("Proxy = system\n");
    EXPECT_EQ(get("http://patches.invalid/a"), "proxied");
    EXPECT_THAT(get("http://patches.direct/a"), StartsWith("failed: "));
    EXPECT_THAT(proxy.takeAsked(), testing::SizeIs(1));
    EXPECT_EQ(test::readFile(root / "runs"), "run\n") << "asked once, not for each transfer";
}

TEST(SystemProxyTest, ChoosesAsTheNetworkSettingsSay) {
    const std::string both =
        "  HTTPEnable : 1\n  HTTPPort : 80\n  HTTPProxy : plain.example\n"
        "  HTTPSEnable : 1\n  HTTPSPort : 443\n  HTTPSProxy : fd00::1\n";
    const auto except = [&](const std::string& host) {
        return both + "  ExceptionsList : <array> {\n    0 : " + host + "\n  }\n";
    };
    struct Row {
        std::string text;
        const char* url;
        const char* proxy;
    };
    const Row rows[] = {
        {both, "http://a.example/b", "http://plain.example:80"},
        {both, "HTTPS://a.example/b", "http://[fd00::1]:443"},
        {"", "http://a.example/b", ""},
        {"  HTTPEnable : 0\n  HTTPPort : 80\n  HTTPProxy : p.example\n", "http://a.example/", ""},
        {"  HTTPEnable : 1\n  HTTPPort : 80x\n  HTTPProxy : p.example\n", "http://a.example/", ""},
        {"  HTTPEnable : 1\n  HTTPPort : 65536\n  HTTPProxy : p.example\n", "http://a.example/", ""},
        {"  HTTPEnable : 1\n  HTTPPort : 80\n  HTTPProxy : u@p.example/x\n", "http://a.example/", ""},
        {"HTTPEnable : 1", "http://a.example/", ""},
        {except("*.example"), "http://A.Example/b", ""},
        {except("*.example"), "http://a.example.org/b", "http://plain.example:80"},
        {except("a.example"), "http://b.a.example/", "http://plain.example:80"},
        {except("169.254/16"), "http://169.254.7.1:8080/", ""},
        {except("169.254/16"), "http://169.255.7.1/", "http://plain.example:80"},
        {except("10.0.0.0/40"), "http://10.0.0.1/", "http://plain.example:80"},
        {except("HTTPEnable : 0"), "http://a.example/", "http://plain.example:80"},
        {both + "  ExcludeSimpleHostnames : 1\n", "http://mirror/", ""},
        {both + "  ExcludeSimpleHostnames : 1\n", "https://[::1]/", "http://[fd00::1]:443"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(proxyFor(parseSystemProxies(row.text), row.url), row.proxy) << row.text << row.url;
    EXPECT_TRUE(parseSystemProxies("  ProxyAutoConfigEnable : 1\n").script);
}

TEST_F(NetworkTest, AProxyIsNeverTheRepository) {
    use("Proxy = " + proxyUrl("user:secret@") + "\n");
    for (const char* answer : {"HTTP/1.1 200 Connection established\r\n\r\n",
                               "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}) {
        proxy.setAnswers({answer});
        HttpRequest request;
        request.url = "https://patches.invalid/a";
        request.onHead = [](const HttpHead&) {
            ADD_FAILURE() << "what the proxy says of its tunnel is no answer";
            return true;
        };
        const HttpResult result = client.perform(request);
        EXPECT_EQ(result.outcome, HttpOutcome::transient);
        EXPECT_THAT(result.error, AllOf(Not(IsEmpty()), Not(HasSubstr("secret"))));
        EXPECT_THAT(proxy.takeAsked(), ElementsAre(StartsWith("CONNECT patches.invalid:443 HTTP/1.1\r\n")));
    }
    use("Proxy = http://user:secret@proxy.invalid:99999\n");
    EXPECT_THAT(get(server.url() + "/a"),
                AllOf(StartsWith("failed: "), HasSubstr("proxy.invalid"), Not(HasSubstr("secret"))));
}

TEST_F(NetworkTest, OnlyTheAuthoritiesOfTheSettingsVouchForAServer) {
    test::TlsServer tls;
    test::TlsServer other;
    const std::string file = root / "etc/zelor/ca.pem";
    EXPECT_THAT(get(tls.url() + "/a"), StartsWith("failed: ")) << "none of the system's";
    test::writeFile(file, tls.certificate());
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", file.c_str(), 1);
    EXPECT_THAT(get(tls.url() + "/b"), StartsWith("failed: ")) << "the environment has no say";
    use("CaFile = /etc/zelor/ca.pem\n");
    EXPECT_EQ(get(tls.url() + "/c"), "served");
    EXPECT_THAT(get(other.url() + "/c"), StartsWith("failed: "));
    use("CaFile = /etc/zelor/none.pem\n");
    EXPECT_THAT(get(tls.url() + "/d"), AllOf(StartsWith("failed: "), HasSubstr("none.pem")));
}

TEST_F(NetworkTest, TransfersSideBySideOfferTheNewerProtocol) {
    test::TlsServer tls;
    test::writeFile(root / "etc/zelor/ca.pem", tls.certificate());
    use("CaFile = /etc/zelor/ca.pem\n");
    EXPECT_EQ(get(tls.url() + "/a"), "served");
    EXPECT_THAT(tls.takeOffers(), Not(HasSubstr(" h2"))) << "one file alone";
    HttpClient another;
    ParallelTransfers transfers(another, 2);
    HttpRequest request;
    request.url = tls.url() + "/b";
    HttpOutcome outcome = HttpOutcome::permanent;
    transfers.start(request, [&](const HttpResult& result) { outcome = result.outcome; });
    while (transfers.inHand() != 0)
        transfers.work();
    EXPECT_EQ(outcome, HttpOutcome::answered);
    EXPECT_THAT(tls.takeOffers(), HasSubstr(" h2"));
}

TEST_F(NetworkTest, TransfersSideBySideShareAConnectionWhereTheServerCan) {
    if (test::Nginx::program().empty()) GTEST_SKIP() << "nginx is not installed";
    const test::TlsServer keys;
    test::Nginx nginx(keys.certificate(), keys.privateKey());
    test::writeFile(root / "etc/zelor/ca.pem", keys.certificate());
    use("CaFile = /etc/zelor/ca.pem\n");
    constexpr std::size_t kFiles = 12;
    std::vector<std::string> bodies(kFiles);
    std::vector<HttpRequest> requests(kFiles);
    ParallelTransfers transfers(client, kFiles);
    for (std::size_t i = 0; i < kFiles; ++i) {
        requests[i].url = nginx.url() + "/" + std::to_string(i);
        requests[i].onBody = [&bodies, i](std::string_view piece) {
            bodies[i] += piece;
            return true;
        };
        transfers.start(requests[i], [](const HttpResult& result) {
            EXPECT_EQ(result.outcome, HttpOutcome::answered) << result.error;
        });
    }
    while (transfers.inHand() != 0)
        transfers.work();
    EXPECT_THAT(bodies, testing::Each("served"));
    std::istringstream log(nginx.takeLog());
    std::set<std::string> lines;
    std::size_t count = 0;
    for (std::string line; std::getline(log, line); ++count)
        lines.insert(line);
    EXPECT_EQ(count, kFiles);
    EXPECT_THAT(lines, ElementsAre(testing::EndsWith(" HTTP/2.0"))) << "one connection";
}

}  // namespace
}  // namespace zelor::agent
