/*
 * Maps the operations of a storage destination onto WebDAV requests. The constructor checks the
 * root address, then builds one shared Requests object through which every method sends, and which
 * also holds the collections known to exist. Reads and size questions leave the judging of answers
 * to ObjectAnswers, while listing() and look() read the XML of a PROPFIND. Setting aside goes
 * through moved(), the only place that sends a MOVE; its conditional form depends on the tag an
 * earlier look() returned.
 */
#include "object-storage/webdav/WebDAVDestination.hpp"

#include "object-storage/s3/S3Destination.hpp"
#include "object-storage/transport/AddressRefusal.hpp"
#include "object-storage/transport/ObjectAnswers.hpp"
#include "object-storage/webdav/WebDAVListParser.hpp"
#include "object-storage/webdav/WebDAVRequests.hpp"
#include "object-storage/webdav/WebDAVWriter.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

namespace {

// Runs before any request exists, so a refused address is never contacted. The address must parse
// first, since the later checks read its parts; their order decides which refusal is thrown when
// several apply. Plain HTTP is not refused here but left to requireSecure, which is told whether
// the host is loopback.
WebAddress checkedRoot(const std::string& root, const std::string& username) {
    auto address = WebAddress::parse(root);
    if (!address || address->host.empty())
        throw AddressRefusal(AddressRefusal::Kind::notAnAddress, root);
    AddressRefusal::requireSecure(root, address->scheme == "https", address->isLoopback());
    if (address->hasUserInformation)
        throw AddressRefusal(AddressRefusal::Kind::userInformation, root);
    if (username.find_first_of("\r\n") != std::string::npos)
        throw AddressRefusal(AddressRefusal::Kind::lineBreakInUserName, "");
    return *address;
}

// Whether an answer sends the request on to the same address as a folder, as a server
// does when a collection is named without its closing "/".
bool sendsOnAsFolder(const S3Response& response, const std::string& url) {
    if (response.status != 301 && response.status != 302 && response.status != 307 &&
        response.status != 308)
        return false;
    const auto location = response.headers.find("location");
    // Written as a full address or as a path alone.
    return location != response.headers.end() && location->second.ends_with("/") &&
           (url + "/").ends_with(location->second);
}

// Takes off one slash at most; "/" becomes empty, which label() has to allow for.
std::string withoutTrailingSlash(std::string path) {
    if (path.ends_with('/')) path.pop_back();
    return path;
}

}  // namespace

// Configuration

std::string WebDAVDestination::Configuration::accountKey() const {
    const auto address = WebAddress::parse(root);
    if (!address) return "webdav:";
    return "webdav:" + address->host +
           withoutTrailingSlash(percentDecoded(address->path).value_or(address->path));
}

std::string WebDAVDestination::Configuration::label() const {
    const auto address = WebAddress::parse(root);
    if (!address) return root;
    std::string path = withoutTrailingSlash(percentDecoded(address->path).value_or(address->path));
    const auto slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty()) last = "/";
    return last + " at " + address->host;
}

// Stores the normalised form, or the text as typed when it does not parse, so encoding never fails
// over a bad address. The user name and password are not part of it; the constructor takes them
// separately.
JSON WebDAVDestination::Configuration::encode(const JSONEncoding&) const {
    const auto address = WebAddress::parse(root);
    return JSON{{"root", address ? address->absolute : root}};
}

// Does not judge the address: a bad root is refused only when a destination is built from it.
WebDAVDestination::Configuration WebDAVDestination::Configuration::decode(
    const JSONDecoding& decoding) {
    return Configuration{decoding.decode<std::string>("root")};
}

// Destination

WebDAVDestination::WebDAVDestination(DestinationID id, Configuration configuration,
                                     std::string username, std::string password,
                                     std::shared_ptr<S3Transport> transport, RetryPolicy retries)
    : id_(id) {
    // Must come before the configuration is moved away below, as it reads the root from it.
    WebAddress root = checkedRoot(configuration.root, username);
    requests_ =
        std::make_shared<const Requests>(std::move(configuration), std::move(root), username,
                                         password, std::move(transport), std::move(retries));
}

WebDAVDestination::~WebDAVDestination() = default;

const WebDAVDestination::Configuration& WebDAVDestination::configuration() const {
    return requests_->configuration();
}

std::string WebDAVDestination::place() const {
    return "webdav " + configuration().root;
}

std::string WebDAVDestination::url(const RepoPath& path) const {
    return requests_->url(path);
}

// Shared with the S3 destination, so a change to those capabilities changes this one too.
DestinationCapabilities WebDAVDestination::capabilities() {
    return S3Destination::objectStoreCapabilities();
}

Availability WebDAVDestination::availability() noexcept {
    try {
        // Depth 0 asks about the root alone, not its contents, which keeps the answer small
        // however full the folder is.
        const S3Response response =
            requests_->send("PROPFIND", requests_->url(RepoPath()), {{"depth", "0"}});
        if (response.status < 200 || response.status >= 300)
            return Availability::unreachable(
                ObjectStorageFailure::http(response.status, "").sentence());
        return Availability::available();
    } catch (const std::exception& error) {
        // The method is noexcept: an exception that got out would end the program, so even an
        // unknown one becomes a reason for being unreachable.
        return Availability::unreachable(error.what());
    } catch (...) {
        return Availability::unreachable(
            ObjectStorageFailure::malformedResponse("an unknown failure").what());
    }
}

bool WebDAVDestination::exists(const RepoPath& path) {
    // A HEAD answer carries no body, so the small limit is enough. The closing true allows a
    // repeat, as asking twice changes nothing.
    return ObjectAnswers::exists(
        requests_->send("HEAD", url(path), {}, {}, S3Transport::smallBodyLimit, true));
}

std::optional<std::int64_t> WebDAVDestination::size(const RepoPath& of) {
    return ObjectAnswers::size(
        requests_->send("HEAD", url(of), {}, {}, S3Transport::smallBodyLimit, true));
}

void WebDAVDestination::readInto(const RepoPath& path, std::optional<ByteRange> range,
                                 std::vector<std::uint8_t>& into) {
    // readJudged picks the headers and the limit of each GET; this only adds the address and
    // allows repeats.
    const auto send = [&](HTTPHeaders headers, std::size_t limit) {
        return requests_->send("GET", url(path), std::move(headers), {}, limit, true);
    };
    // Only the server's own listing of the file states what it holds; a HEAD's length
    // is one more answer that a proxy may shorten.
    const auto stored = [&]() -> std::optional<std::int64_t> {
        const S3Response answer =
            requests_->send("PROPFIND", url(path), {{"depth", "0"}}, {}, listingLimit, true);
        // An answer that failed or was cut yields no length instead of an error, so a cut listing
        // is never parsed as if it were whole.
        if (answer.status < 200 || answer.status >= 300 || answer.cut) return std::nullopt;
        return WebDAVListParser::storedLength(answer.body);
    };
    // Assigned only once the read has succeeded; if it throws, the caller's buffer keeps what it
    // held.
    into = ObjectAnswers::readJudged(path, range, send, stored);
}

std::vector<std::uint8_t> WebDAVDestination::readAtMost(const RepoPath& path, std::int64_t most) {
    return ObjectAnswers::readAtMost(path, most, [&](HTTPHeaders headers, std::size_t limit) {
        return requests_->send("GET", url(path), std::move(headers), {}, limit, true);
    });
}

std::unique_ptr<DurableWriter> WebDAVDestination::openWrite(const RepoPath& path) {
    return std::make_unique<WebDAVWriter>(requests_, path);
}

// A missing folder lists as empty, so a caller cannot tell the two apart here. Other failures
// throw, and so does a cut answer: a partial listing would make files that exist look absent.
std::vector<ListedFile> WebDAVDestination::listing(const RepoPath& path, ListingBudget& budget) {
    // A folder answers in one body: one page.
    if (!budget.takePage())
        throw ObjectStorageFailure::malformedResponse("a listing that does not end");
    const std::string folder = url(path);
    const S3Response response =
        requests_->send("PROPFIND", folder, {{"depth", "1"}}, {}, listingLimit, true);
    if (response.status == 404) return {};
    ObjectAnswers::check(response);
    if (response.cut)
        throw ObjectStorageFailure::malformedResponse("a listing larger than any folder's");
    const auto address = WebAddress::parse(folder);
    const std::string rawPath = address ? address->path : std::string("/");
    const std::string folderPath = withoutTrailingSlash(percentDecoded(rawPath).value_or(rawPath));
    std::vector<WebDAVListParser::SizedName> names =
        WebDAVListParser::parseSized(response.body, folderPath, requests_->root());
    // The budget belongs to the caller and is passed by reference, so names can be counted across
    // several listings.
    if (!budget.takeNames(names.size()))
        throw ObjectStorageFailure::malformedResponse("a listing that does not end");
    std::vector<ListedFile> entries;
    for (WebDAVListParser::SizedName& name : names) {
        // A name that cannot be appended to the path is left out, and the rest of the listing
        // still counts.
        if (auto entry = path.appending(std::move(name.name)))
            entries.push_back({std::move(*entry), name.length});
    }
    return entries;
}

// Forgetting comes before the DELETE, so a lost answer cannot leave a removed collection marked as
// known. A 404 counts as success: the path is gone either way, which also makes a repeated DELETE
// harmless.
void WebDAVDestination::remove(const RepoPath& path) {
    // A removed collection takes those below it along: none is known to exist now.
    requests_->collections().forget(url(path));
    const S3Response response =
        requests_->send("DELETE", url(path), {}, {}, S3Transport::smallBodyLimit, true);
    if (response.status == 404) return;
    ObjectAnswers::check(response);
}

std::optional<EntryLook> WebDAVDestination::look(const RepoPath& path) {
    std::string at = url(path);
    S3Response answer =
        requests_->send("PROPFIND", at, {{"depth", "0"}}, {}, S3Transport::smallBodyLimit, true);
    // A folder may have been asked for without its slash. The question is put once more at most; a
    // second redirect goes on to the check below.
    if (sendsOnAsFolder(answer, at)) {
        at += "/";
        answer = requests_->send("PROPFIND", at, {{"depth", "0"}}, {}, S3Transport::smallBodyLimit,
                                 true);
    }
    if (answer.status == 404) return std::nullopt;
    ObjectAnswers::check(answer);
    // The resource type or the tag could lie in the part that was not read, and a folder would
    // then pass for a file.
    if (answer.cut)
        throw ObjectStorageFailure::malformedResponse("a status larger than any file's");
    const std::string text(answer.body.begin(), answer.body.end());
    EntryLook look;
    // The resource type is the only element named "collection" of an answer.
    look.kind = text.find(":collection") != std::string::npos ||
                        text.find("<collection") != std::string::npos
                    ? EntryLook::Kind::folder
                    : EntryLook::Kind::file;
    look.size = WebDAVListParser::storedLength(answer.body);
    // The server's account of its times and tag.
    look.mark = WebDAVListParser::storedMark(answer.body);
    // Empty when the server gives no tag; setAsideAsLooked then sends its move without a
    // condition.
    look.identity = WebDAVListParser::storedTag(answer.body).value_or("");
    return look;
}

// Sends no condition, so moved() gives a 412 to the general check instead of returning it.
void WebDAVDestination::setAside(const RepoPath& from, const RepoPath& to) {
    if (!moved(from, to, {})) throw DestinationError::notFound(from);
}

SetAsideAsLooked WebDAVDestination::setAsideAsLooked(const RepoPath& from, const RepoPath& to,
                                                     const EntryLook& looked) {
    // The server moves it only while its tag is the one looked at; one that does not
    // check the condition is caught by the look at what it moved.
    HTTPHeaders condition;
    if (!looked.identity.empty()) condition["if-match"] = looked.identity;
    // A 412 can come back from here only if a condition was sent, that is, only if the look had a
    // tag.
    const std::optional<int> status = moved(from, to, condition);
    if (!status) throw DestinationError::notFound(from);
    if (*status == 412) {
        // Some servers refuse a tag of their own, or answer so for nothing there.
        const std::optional<EntryLook> now = look(from);
        if (!now) throw DestinationError::notFound(from);
        // Still the same kind and tag means the 412 was not about a change, so the move is tried
        // again without the condition. Anything else is left where it is.
        if (now->kind != looked.kind || now->identity != looked.identity)
            return SetAsideAsLooked::leftInPlace;
        if (!moved(from, to, {})) throw DestinationError::notFound(from);
    }
    // The entry could still change between the second look and the unconditional move, so what
    // arrived is compared with what was looked at.
    return movedAsLooked(from, to, looked);
}

// Returns nothing when the source is missing, 412 when a condition was sent and refused, and
// otherwise the status once the check has accepted it.
std::optional<int> WebDAVDestination::moved(const RepoPath& from, const RepoPath& to,
                                            const HTTPHeaders& condition) {
    std::string source = url(from);
    std::string target = url(to);
    const auto move = [&] {
        HTTPHeaders headers = condition;
        headers["destination"] = target;
        // Tells the server not to replace an existing target; it answers 412 instead.
        headers["overwrite"] = "F";
        // Never repeated: a move that landed would find nothing to move a second time.
        return requests_->send("MOVE", source, headers, {}, S3Transport::smallBodyLimit, false);
    };
    S3Response answer = move();
    if (sendsOnAsFolder(answer, source)) {
        // Both addresses get the slash, so that source and target are each named as a folder. The
        // redirected request moved nothing, which is why sending a second one is no repeat.
        source += "/";
        target += "/";
        answer = move();
    }
    requests_->collections().forget(source);
    if (answer.status == 404) return std::nullopt;
    // Without a condition a 412 can only concern the target, so it is treated as an ordinary
    // failure. With one it is ambiguous, and the caller looks again to find out.
    if (answer.status == 412 && !condition.empty()) return 412;
    ObjectAnswers::check(answer);
    return answer.status;
}

}  // namespace tandrel
