#include "http/HttpText.h"
#include "storage/s3/SigV4.h"

#include <QtTest>

using namespace sendova::server;

class ServerTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sanitizeFileName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("stored");
        // 127 two-byte characters fit in 255 bytes; the 128th would be split.
        QTest::newRow("300 two-byte characters")
            << QByteArray("\xC3\xA9").repeated(300) << QByteArray("\xC3\xA9").repeated(127);
        // A right-to-left override would show "invoice\u202Efdp.exe" as "invoiceexe.pdf".
        QTest::newRow("bidirectional marks") << QByteArray("invoice\xE2\x80\xAE"
                                                           "fdp.exe\xE2\x81\xA6\xD8\x9C")
                                             << QByteArray("invoicefdp.exe");
        // C1 CSI (some terminals obey it), line separator, zero-width space,
        // byte-order mark, soft hyphen and a tag character: none shows, all go.
        QTest::newRow("invisible and control characters") << QByteArray("a\xC2\x9B"
                                                                        "2Jb\xE2\x80\xA8"
                                                                        "c\xE2\x80\x8B"
                                                                        "d\xEF\xBB\xBF"
                                                                        "e\xC2\xAD"
                                                                        "f\xF3\xA0\x81\x81\x7F.txt")
                                                          << QByteArray("a2Jbcdef.txt");
    }

    void sanitizeFileName()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, stored);
        QCOMPARE(QByteArray::fromStdString(sendova::server::sanitizeFileName(name.toStdString())), stored);
    }

    // The worked examples of Amazon's Signature Version 4 documentation for
    // S3 (bucket "examplebucket", its published example keys), which any
    // store that checks signatures computes the same way.
    void signatureV4MatchesPublishedExamples_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArrayList>("headers");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("signature");
        const QByteArray empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("GET with a range")
            << QByteArray("GET") << QByteArray("/test.txt") << QByteArray()
            << QByteArrayList{"range", "bytes=0-9"} << empty
            << QByteArray("f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
        QTest::newRow("PUT with a body, a date and an encoded path")
            << QByteArray("PUT") << awsPath("/test$file.text") << QByteArray()
            << QByteArrayList{"date", "Fri, 24 May 2013 00:00:00 GMT", "x-amz-storage-class",
                              "REDUCED_REDUNDANCY"}
            << QByteArray("44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072")
            << QByteArray("98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
        QTest::newRow("GET with parameters")
            << QByteArray("GET") << QByteArray("/") << QByteArray("max-keys=2&prefix=J") << QByteArrayList{}
            << empty << QByteArray("34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
    }

    void signatureV4MatchesPublishedExamples()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, query);
        QFETCH(QByteArrayList, headers);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, signature);
        const std::string date = "20130524T000000Z";
        SignedRequest request{
            method.toStdString(), path.toStdString(), query.toStdString(), {}, payload.toStdString()};
        request.headers = {{"host", "examplebucket.s3.amazonaws.com"},
                           {"x-amz-content-sha256", request.payloadHash},
                           {"x-amz-date", date}};
        for (qsizetype i = 0; i + 1 < headers.size(); i += 2) {
            request.headers[headers[i].toStdString()] = headers[i + 1].toStdString();
        }
        const std::string authorization = sigV4Authorization(
            {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", "s3"}, request,
            date);
        QVERIFY2(
            authorization.starts_with("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/"
                                      "s3/aws4_request,SignedHeaders="),
            authorization.c_str());
        QCOMPARE(QByteArray::fromStdString(authorization.substr(authorization.rfind("Signature=") + 10)),
                 signature);
    }

private:
    static QByteArray awsPath(const std::string &path)
    {
        return QByteArray::fromStdString(awsUriEncode(path, true));
    }
};

QTEST_GUILESS_MAIN(ServerTextTest)
#include "ServerTextTest.moc"
