/*
 * Maps repository operations onto signed requests for a bucket and turns the answers into sizes,
 * bytes, listings or failures. The constructor checks the address and bucket name, then hands
 * everything to one shared, constant Requests object, which the operations and the writers they
 * open use. Reads and status judgements go through ObjectAnswers, while listings are gathered here
 * page by page with S3ListParser. Availability and object lock turn failures into a result; the
 * other operations let them reach the caller.
 */
#include "object-storage/s3/S3Destination.hpp"

#include "core/util/UTF8.hpp"
#include "object-storage/s3/BucketName.hpp"
#include "object-storage/s3/S3ListParser.hpp"
#include "object-storage/s3/S3Requests.hpp"
#include "object-storage/s3/S3Writer.hpp"
#include "object-storage/transport/AddressRefusal.hpp"
#include "object-storage/transport/ObjectAnswers.hpp"
#include "platform/crypto/SHA256.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace tandrel {

namespace {

// Runs before any request can be made, so a bad address or bucket name stops the construction. The
// refusal carries the text as it was configured.
WebAddress checkedEndpoint(const S3Destination::Configuration& configuration) {
    auto endpoint = WebAddress::parse(configuration.endpoint);
    if (!endpoint || endpoint->host.empty())
        throw AddressRefusal(AddressRefusal::Kind::notAnAddress, configuration.endpoint);
    AddressRefusal::requireSecure(configuration.endpoint, endpoint->scheme == "https",
                                  endpoint->isLoopback());
    if (!BucketName::isValid(configuration.bucket))
        throw AddressRefusal(AddressRefusal::Kind::invalidBucketName, configuration.bucket);
    return *endpoint;
}

// A HEAD answer carries no body, so a refused one cannot tell a clock that differs too
// much from the service's from keys it does not take, and the person would be sent to
// check keys that are right. Only then is the same object asked for once more with a GET
// of its first byte, whose refusal names its reason.
S3Response headed(const S3Destination::Requests& requests, const std::string& key) {
    S3Response response = requests.send("HEAD", key, {}, {}, {}, S3Transport::smallBodyLimit, true);
    if (response.status != 403 || !response.body.empty()) return response;
    S3Response named = requests.send("GET", key, {}, {{"range", "bytes=0-0"}}, {},
                                     S3Transport::smallBodyLimit, true);
    // The second answer replaces the first only when it is also a refusal and has a body. A GET
    // that succeeded would state the length of one byte, which the callers that want a size must
    // not take for the object's.
    return named.status == 403 && !named.body.empty() ? named : response;
}

// Changes ASCII letters only, 'A' (65) becoming 'a' (97), and leaves the bytes of longer UTF-8
// characters alone.
std::string lowercased(std::string text) {
    for (char& character : text)
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character + 32);
    return text;
}

}  // namespace

// Configuration

std::string S3Destination::Configuration::accountKey() const {
    // Credentials are found again by this text, so a change to its form would lose those already
    // saved. An endpoint without a readable host falls back to its whole address or raw text, and
    // an empty prefix still leaves the slash, as in "photos@host/".
    const auto address = WebAddress::parse(endpoint);
    const std::string host = address && !address->host.empty() ? address->host
                             : address                         ? address->absolute
                                                               : endpoint;
    return bucket + "@" + host + "/" + prefix;
}

std::string S3Destination::Configuration::label() const {
    const auto address = WebAddress::parse(endpoint);
    std::string text = bucket;
    if (!prefix.empty()) text += "/" + prefix;
    return text + " at " + (address ? address->host : std::string());
}

JSON S3Destination::Configuration::encode(const JSONEncoding&) const {
    // These names are the ones decode asks for, so both must change together.
    return JSON{{"endpoint", endpoint},
                {"bucket", bucket},
                {"region", region},
                {"prefix", prefix},
                {"usesPathStyle", usesPathStyle}};
}

S3Destination::Configuration S3Destination::Configuration::decode(const JSONDecoding& decoding) {
    // The values are matched to the fields by position. Four of them are strings, so a swapped
    // pair would still compile.
    return Configuration{
        decoding.decode<std::string>("endpoint"), decoding.decode<std::string>("bucket"),
        decoding.decode<std::string>("region"), decoding.decode<std::string>("prefix"),
        decoding.decode<bool>("usesPathStyle")};
}

// Destination

S3Destination::S3Destination(DestinationID id, Configuration configuration,
                             SignatureV4::Credentials credentials,
                             std::shared_ptr<S3Transport> transport, TimeSource clock,
                             RetryPolicy retries)
    : id_(id) {
    // The endpoint is worked out first because the configuration is moved from in the next
    // statement.
    WebAddress endpoint = checkedEndpoint(configuration);
    requests_ = std::make_shared<const Requests>(std::move(configuration), std::move(endpoint),
                                                 std::move(credentials), std::move(transport),
                                                 std::move(clock), std::move(retries));
}

S3Destination::~S3Destination() = default;

const S3Destination::Configuration& S3Destination::configuration() const {
    return requests_->configuration();
}

std::string S3Destination::place() const {
    const Configuration& at = configuration();
    return "s3 " + at.endpoint + " " + at.bucket + " " + at.prefix;
}

std::string S3Destination::key(const RepoPath& path) const {
    return requests_->key(path);
}

DestinationCapabilities S3Destination::objectStoreCapabilities() {
    return DestinationCapabilities{.atomicRename = true,
                                   .durableFsync = true,
                                   .randomAccessRead = true,
                                   .remoteVerification = true,
                                   .reportsFreeSpace = false,
                                   .evictsLocalCopies = false,
                                   .maxPathLength = 1024,
                                   .caseSensitive = true};
}

DestinationCapabilities S3Destination::capabilities() {
    return objectStoreCapabilities();
}

Availability S3Destination::availability() noexcept {
    try {
        // Asks about the bucket itself, with no object key. A HEAD answer has no body, so the
        // sentence below is made from the status alone.
        const S3Response response = requests_->send("HEAD", std::nullopt, {{"max-keys", "0"}});
        if (response.status < 200 || response.status >= 300)
            return Availability::unreachable(Failure::http(response.status, "").sentence());
        return Availability::available();
    } catch (const std::exception& error) {
        return Availability::unreachable(error.what());
    } catch (...) {
        return Availability::unreachable(Failure::malformedResponse("an unknown failure").what());
    }
}

ObjectLock S3Destination::objectLock() noexcept {
    try {
        const S3Response response = requests_->send("GET", std::nullopt, {{"object-lock", ""}});
        // Off also stands for a refused or failed question, so it does not prove that the bucket
        // has no lock.
        if (response.status < 200 || response.status >= 300) return ObjectLock::off();
        return ObjectLock::parse(response.body);
    } catch (...) {
        return ObjectLock::off();
    }
}

bool S3Destination::exists(const RepoPath& path) {
    return ObjectAnswers::exists(headed(*requests_, key(path)));
}

std::optional<std::int64_t> S3Destination::size(const RepoPath& of) {
    return ObjectAnswers::size(headed(*requests_, key(of)));
}

std::optional<EntryLook> S3Destination::look(const RepoPath& path) {
    const S3Response answer = headed(*requests_, key(path));
    const std::optional<std::int64_t> length = ObjectAnswers::size(answer);
    if (!length) return std::nullopt;
    const auto header = [&answer](const char* name) {
        const auto found = answer.headers.find(name);
        return found == answer.headers.end() ? std::string() : found->second;
    };
    // An object is rewritten whole: a new one has a new tag or a later time.
    const std::string mark = header("etag") + " " + header("last-modified");
    // A lone space means that both headers were missing, and such a mark would make any two
    // versions look the same. One header is enough: a tag alone gives the tag and a space.
    if (mark == " ")
        throw ObjectStorageFailure::malformedResponse("an answer that did not give the file's tag");
    // No identity: an object store cannot rename, so nothing is set aside there.
    return EntryLook{EntryLook::Kind::file, length, mark, {}};
}

void S3Destination::readInto(const RepoPath& path, std::optional<ByteRange> range,
                             std::vector<std::uint8_t>& into) {
    // The range headers and the body limit are chosen by ObjectAnswers; this adds only the key and
    // the signing.
    const auto send = [&](HTTPHeaders headers, std::size_t limit) {
        return requests_->send("GET", key(path), {}, std::move(headers), {}, limit, true);
    };
    // Only the bucket's listing states what it holds; a HEAD's length is one more
    // answer that a proxy may shorten.
    const auto stored = [&]() -> std::optional<std::int64_t> {
        const auto& components = path.components();
        // The root has no last component to take off, so its folder cannot be formed.
        if (components.empty()) return std::nullopt;
        const auto folder = RepoPath::make({components.begin(), components.end() - 1});
        if (!folder) return std::nullopt;
        // Costs a listing of the whole parent folder. The answer is nothing when the file is not
        // listed or its page stated no usable size.
        for (const ListedFile& file : listSized(*folder)) {
            if (file.path == path) return file.size;
        }
        return std::nullopt;
    };
    into = ObjectAnswers::readJudged(path, range, send, stored);
}

std::vector<std::uint8_t> S3Destination::readAtMost(const RepoPath& path, std::int64_t most) {
    return ObjectAnswers::readAtMost(path, most, [&](HTTPHeaders headers, std::size_t limit) {
        return requests_->send("GET", key(path), {}, std::move(headers), {}, limit, true);
    });
}

std::unique_ptr<DurableWriter> S3Destination::openWrite(const RepoPath& path) {
    // The writer shares the requests object, so it stays usable even if this destination is
    // destroyed first.
    return std::make_unique<S3Writer>(requests_, path);
}

StoredCheck S3Destination::writeChecked(const RepoPath& path, std::span<const std::uint8_t> bytes,
                                        std::span<const std::uint8_t, 32> sha256) {
    // Hashed once: the request is signed with the digest of the bytes it carries, and
    // a server that keeps exactly those bytes keeps an object with that digest.
    const SHA256::Digest sent = SHA256::hash(bytes);
    S3Writer writer(requests_, path);
    writer.write(bytes);
    writer.prepare(sent);
    // The upload happens here, before any comparison, so the object is stored even when the result
    // is differs.
    writer.commit();
    if (!writer.storedAsWritten()) return StoredCheck::notChecked;
    // The stored object is known to equal the bytes sent, so comparing their digest with the
    // expected one settles the check without a read.
    return std::equal(sent.begin(), sent.end(), sha256.begin()) ? StoredCheck::matches
                                                                : StoredCheck::differs;
}

std::vector<ListedFile> S3Destination::listing(const RepoPath& path, ListingBudget& budget) {
    std::string listPrefix = key(path);
    // Without the slash, a listing of "a/b" would also take in "a/bc". An empty prefix stays empty
    // and lists the top level of the bucket.
    if (!listPrefix.empty() && !listPrefix.ends_with('/')) listPrefix += '/';
    // Names across pages, once each: a server that sends the same keys again makes
    // the listing no longer.
    std::map<std::string, std::optional<std::int64_t>> names;
    std::set<std::string> tokensSent;
    std::optional<std::string> token;
    for (;;) {
        // Room for the page is taken before it is asked for, so an exhausted budget sends no
        // further request.
        if (!budget.takePage()) throw Failure::malformedResponse("a listing that does not end");
        std::vector<std::pair<std::string, std::string>> query = {
            {"list-type", "2"}, {"prefix", listPrefix}, {"delimiter", "/"}};
        if (token) query.emplace_back("continuation-token", *token);
        const S3Response response =
            requests_->send("GET", std::nullopt, std::move(query), {}, {}, listingPageLimit, true);
        ObjectAnswers::check(response);
        // A page cut at the limit could still parse, with names and the next token missing, and
        // would pass for a complete one.
        if (response.cut) throw Failure::malformedResponse("a listing larger than any folder's");
        S3ListParser::Page page = S3ListParser::parse(response.body, listPrefix);
        // Names are counted before repeats are merged, so a server that sends the same page again
        // still uses up the budget.
        if (!budget.takeNames(page.names.size()))
            throw Failure::malformedResponse("a listing that does not end");
        for (std::string& name : page.names) {
            // The size must be looked up before the name is moved into the map. A subfolder has no
            // size, and a later page that states none leaves an earlier size in place.
            const auto size = page.sizes.find(name);
            auto& kept = names[std::move(name)];
            if (size != page.sizes.end()) kept = size->second;
        }
        if (!page.nextToken) break;
        // A server that hands back a token it was given would be asked forever.
        if (token) tokensSent.insert(*token);
        if (tokensSent.contains(*page.nextToken))
            throw Failure::malformedResponse("a listing that goes round in circles");
        token = std::move(page.nextToken);
    }
    std::vector<ListedFile> entries;
    entries.reserve(names.size());
    for (const auto& [name, size] : names) {
        // The map gives the entries in name order. A name that cannot be made into a repository
        // path is left out.
        if (auto entry = path.appending(name)) entries.push_back({std::move(*entry), size});
    }
    return entries;
}

void S3Destination::remove(const RepoPath& path) {
    const std::string objectKey = key(path);
    const S3Response response =
        requests_->send("DELETE", objectKey, {}, {}, {}, S3Transport::smallBodyLimit, true);
    if (response.status == 403) {
        // The body is repaired and lowercased so that "Object Lock" and "ObjectLock" both match. A
        // refusal with none of the phrases goes on to the general check.
        const std::string body = lowercased(UTF8::repairing(response.body));
        for (const char* phrase : {"object lock", "objectlock", "retention"}) {
            if (body.find(phrase) != std::string::npos) throw Failure::heldByObjectLock(objectKey);
        }
    }
    // Returning before the general check makes a missing object count as removed, so a deletion
    // can be repeated.
    if (response.status == 404) return;
    ObjectAnswers::check(response);
}

}  // namespace tandrel
