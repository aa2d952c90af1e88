// The signer against AWS's published Signature Version 4 test suite, read from the
// shared test data beside the checkout (never copied into the project).

#include "core/util/Hex.hpp"
#include "object-storage/s3/SignatureV4.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/testing/BuildPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace tandrel::signatureV4SuiteTests {
namespace {

namespace fs = std::filesystem;

// Where CI places shared/ beside the clone; TANDREL_SHARED_DIR in the environment
// points elsewhere for a checkout kept in another place.
fs::path suiteFolder() {
    const char* shared = std::getenv("TANDREL_SHARED_DIR");
    return fs::path(shared != nullptr ? shared : TANDREL_SHARED_DIR) / "testdata" / "aws-sigv4";
}

// Cases whose rules differ from the S3 signer's, with the reason.
const std::map<std::string, std::string> leftOut = {
    {"get-header-key-duplicate", "one header name carries two values; we send one value per name"},
    {"get-header-value-order", "one header name carries two values; we send one value per name"},
    {"get-header-value-multiline", "folded header lines; we never send them"},
    {"get-header-value-trim", "inner runs of blanks are collapsed; S3 signing keeps them"},
    {"get-relative-normalized", "the path is normalised; S3 paths are signed as sent"},
    {"get-relative-relative-normalized", "the path is normalised; S3 paths are signed as sent"},
    {"get-slash-dot-slash-normalized", "the path is normalised; S3 paths are signed as sent"},
    {"get-slash-normalized", "the path is normalised; S3 paths are signed as sent"},
    {"get-slash-pointless-dot-normalized", "the path is normalised; S3 paths are signed as sent"},
    {"get-slashes-normalized", "the path is normalised; S3 paths are signed as sent"},
    {"get-vanilla-query-order-encoded",
     "the inspection form sorts whole name=value texts, putting Param-3 before Param; sign() "
     "sorts by name first as this case does (SignatureV4Tests checks that order)"},
};

std::string readText(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream content;
    content << stream.rdbuf();
    return content.str();
}

std::string percentDecoded(const std::string& text) {
    std::string result;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%' && index + 2 < text.size()) {
            if (auto byte = Hex::decode(text.substr(index + 1, 2)); byte && byte->size() == 1) {
                result += static_cast<char>((*byte)[0]);
                index += 2;
                continue;
            }
        }
        result += text[index];
    }
    return result;
}

struct SuiteCase {
    SignatureV4::Request request;
    std::string host;
    std::vector<std::uint8_t> body;
};

SuiteCase parseRequest(const std::string& text) {
    SuiteCase parsed;
    const auto headerEnd = text.find("\n\n");
    const std::string head = text.substr(0, headerEnd);
    if (headerEnd != std::string::npos) {
        const std::string body = text.substr(headerEnd + 2);
        parsed.body.assign(body.begin(), body.end());
    }
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    const auto space = line.find(' ');
    parsed.request.method = line.substr(0, space);
    const std::string target = line.substr(space + 1, line.rfind(" HTTP/") - space - 1);
    const auto question = target.find('?');
    parsed.request.path = SignatureV4::encode(target.substr(0, question), true);
    if (question != std::string::npos) {
        std::istringstream items(target.substr(question + 1));
        for (std::string item; std::getline(items, item, '&');) {
            const auto equals = item.find('=');
            parsed.request.query.emplace_back(
                percentDecoded(item.substr(0, equals)),
                equals == std::string::npos ? "" : percentDecoded(item.substr(equals + 1)));
        }
    }
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        const std::string name = line.substr(0, colon);
        const std::string value = line.substr(colon + 1);
        if (name == "Host") {
            parsed.host = value;
        } else if (name != "X-Amz-Date") {
            parsed.request.headers[name] = value;
        }
    }
    return parsed;
}

TEST(SignatureV4Suite, ReproducesEveryCanonicalRequestStringToSignAndSignatureThatApplies) {
    const fs::path folder = suiteFolder();
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "the AWS signing test suite is not at " << folder
                     << "; it lies in shared/testdata beside the checkout";
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_directory()) continue;
        const std::string name = entry.path().filename();
        if (leftOut.contains(name)) continue;
        SCOPED_TRACE(name);
        const auto context = nlohmann::json::parse(readText(entry.path() / "context.json"));
        SuiteCase suiteCase = parseRequest(readText(entry.path() / "request.txt"));
        suiteCase.request.payload = suiteCase.body;
        const auto& credentials = context["credentials"];
        // The suite's signer adds these two headers where our sign() adds them always.
        if (credentials.contains("token") && !context.value("omit_session_token", false))
            suiteCase.request.headers["X-Amz-Security-Token"] = credentials["token"];
        if (context.value("sign_body", false))
            suiteCase.request.headers["X-Amz-Content-Sha256"] =
                Hex::encode(SHA256::hash(suiteCase.request.payload));

        const Date now = Date::fromUnixTime(1'440'938'160);  // 2015-08-30T12:36:00Z
        const std::string canonical =
            SignatureV4::canonicalRequestForTesting(suiteCase.request, suiteCase.host, now);
        EXPECT_EQ(canonical, readText(entry.path() / "header-canonical-request.txt"));
        const std::string scope = "20150830/" + context["region"].get<std::string>() + "/" +
                                  context["service"].get<std::string>() + "/aws4_request";
        const std::string toSign =
            SignatureV4::stringToSign(canonical, SignatureV4::timestamp(now), scope);
        EXPECT_EQ(toSign, readText(entry.path() / "header-string-to-sign.txt"));
        EXPECT_EQ(SignatureV4::signature(
                      toSign, credentials["secret_access_key"].get<std::string>(), "20150830",
                      context["region"].get<std::string>(), context["service"].get<std::string>()),
                  readText(entry.path() / "header-signature.txt"));
        ++checked;
    }
    EXPECT_GE(checked, 25) << "the suite lost its cases";
}

}  // namespace
}  // namespace tandrel::signatureV4SuiteTests
