// Requests without an answer: when they end, and what an application learns of it. Whom they trust.

#include "transport/Operations.h"

#include "portal/http/Certificates.h"
#include "support/TestFolder.h"
#include "transport/Outcome.h"
#include "transport/RequestBody.h"

namespace {

using FailureTest = TransportTest;

TEST_F(FailureTest, lastNetworkError_severalFailures_eachCallbackHasItsOwn)
{
    // All are read before the first callback runs: the large one is read aside and holds the others up.
    server.next(answer(200, QByteArray(200000, 'x'), "", "Content-Encoding: gzip\r\n"));
    const Answer whole = answer(200, "{}");
    server.next(whole.cut(whole.bytes.size() - 1));
    server.next(hangUp());
    EXPECT_EQ(api->lastNetworkError(), "");
    QStringList errors;
    for (int i = 0; i < 3; ++i)
        api->getJobDetails("J1", [&](auto &&...) { errors += toQt(api->lastNetworkError()); });
    ASSERT_TRUE(EVENTUALLY(errors.size() == 3));
    for (const char *part : {"cannot be unpacked", "before its answer was whole", "may have been carried out"})
        EXPECT_EQ(errors.filter(QLatin1String(part)).size(), 1) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(errors.filter(QLatin1String(server.host())).size(), 3);
}

TEST_F(FailureTest, answerTimeout_noByteForThatLong_endsTheRequest)
{
    logIn();
    setOptions(*api, [](ClientOptions &options) { options.answerTimeout = 1; });
    Completion ended[3];
    QElapsedTimer timer;
    timer.start();
    int number = 0;
    for (const char *name : {"getJobDetails", "getUsersFileList", "logUserIn"}) {
        server.next(number == 1 ? answer(200, "[]").paused(30) : silence()); // within its head
        operation(name).call(*api, Into{&ended[number++]});
        ASSERT_TRUE(seen(number + 1));
    }
    for (const Completion &each : ended)
        EXPECT_TRUE(wait(each) && each.error.errorCode == 0 && each.isDefault);
    EXPECT_GE(timer.elapsed(), 900) << "a timer of Qt may be early by a twentieth";
    EXPECT_NE(api->lastNetworkError().find("Nothing came for 1 s."), std::string::npos) << api->lastNetworkError();
}

TEST_F(FailureTest, caFile_anyContent_isTrustedInAddition)
{
    const TestFolder folder;
    const std::string good = folder.write("ca.pem", testAuthority().toStdString()),
                      empty = folder.write("empty.pem", "no certificate"),
                      other = folder.write("other.pem", VelmoraPortal::makeCertificates().caPem),
                      missing = folder.path("no.pem");
    const struct {
        bool isTrusted; // without the file
        std::string file, error = {};
    } table[] = {{false, good},        {true, other}, {false, other, "is not trusted"}, {true, missing, missing},
                 {true, empty, empty}, {true, ""},    {false, "", "is not trusted"}};
    for (const auto &row : table) {
        SCOPED_TRACE(testing::Message() << row.isTrusted << ' ' << row.file);
        const ScopedTrust trusted(row.isTrusted ? testAuthority() : QByteArray());
        setOptions(*api, [&](ClientOptions &options) { options.caFile = row.file; });
        settle();
        EXPECT_EQ(partsOf(*api).rest.findChildren<QNetworkAccessManager *>().size(), 1) << "the other one is released";
        run("getJobDetails");
        EXPECT_EQ(done.error.errorCode, row.error.empty() ? 200 : 0);
        EXPECT_TRUE(row.error.empty() || api->lastNetworkError().find(row.error) != std::string::npos)
            << api->lastNetworkError();
        EXPECT_EQ(api->currentNetworkStatus(), row.error.empty() ? 1 : -1);
    }
    EXPECT_EQ(server.requests().size(), 6) << "nothing is sent to a server that is not trusted";
    api->setAPIPortal(static_cast<PortalTarget>(3));
    const ScopedEnvironment noHost("VELMORA_API_URL", {});
    for (const char *name : {"submitNewJob", "getUsersFileList", "untagJob", "deleteFile"}) {
        run(name);
        settle();
        EXPECT_TRUE(done.calls == 1 && done.error.errorCode == 0) << name;
    }
}

struct FailedReply : QNetworkReply {
    explicit FailedReply(NetworkError error)
    {
        setUrl(QUrl(QStringLiteral("https://user:word@portal/x?sig=1")));
        setError(error, QStringLiteral("https://portal/x?sig=1 is gone"));
    }
    void abort() override {}
    qint64 readData(char *, qint64) override { return -1; }
};

TEST(OutcomeTest, cause_ofAnErrorThatIsRare_namesTheHostAndNoSecret)
{
    const std::pair<QNetworkReply::NetworkError, const char *> table[] = {
        {QNetworkReply::TimeoutError, "The connection to portal timed out."},
        {QNetworkReply::HostNotFoundError, "The name of the host portal is unknown."},
        {QNetworkReply::ProxyTimeoutError, "The proxy did not answer in time, so portal cannot be reached."},
        {QNetworkReply::ProxyNotFoundError, "The name of the proxy is unknown, so portal cannot be reached."},
        {QNetworkReply::UnknownNetworkError, "The request to portal failed. https://portal/x is gone"}};
    for (const auto &[error, cause] : table)
        EXPECT_EQ(outcomeOf(std::make_unique<FailedReply>(error).get(), {}).cause.toStdString(), cause);
}

TEST(RequestBodyTest, read_byteForByte_endsBehindTheLast)
{
    RequestBody body("abc");
    char byte = 0;
    for (const char expected : {'a', 'b', 'c'})
        EXPECT_TRUE(body.read(&byte, 1) == 1 && byte == expected) << expected;
    EXPECT_EQ(body.read(&byte, 0), 0);
    EXPECT_EQ(body.read(&byte, 1), -1);
}

} // namespace
