/*
 * Checks over real TLS connections which server certificates CurlWeb accepts and how it names the
 * reason for a refusal. For each row of the table, TestPki makes a new set of keys and
 * certificates in a temporary directory, a LocalServer presents one of them, and CurlWeb sends a
 * request with the trust settings of that row. The certificates have to exist before the server is
 * built, and the server has to be started before its URL is formed, because the port is known only
 * then.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "LocalServer.h"
#include "platform/desktop/web/CurlWeb.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// Certificates made with the openssl tool for this run: two authorities, a
// server certificate from each, one for the wrong name, one expired, and a
// self-signed one.
class TestPki {
public:
    TestPki() {
        char pattern[] = "/tmp/tarvex-tls-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir = pattern;
        // The order matters: a server certificate needs its authority's key, and the folder needs
        // ca2.crt. The chain stops at the first failure and leaves ready false. A lifetime of -1
        // days puts the end of "expired" a day in the past, while its names and authority stay
        // right, so the date is its one defect.
        ready = MakeAuthority("ca") && MakeAuthority("ca2") && MakeServer("server", "ca", LoopbackNames) &&
                MakeServer("server2", "ca2", LoopbackNames) && MakeServer("wrongname", "ca", "DNS:wrong.example") &&
                MakeServer("expired", "ca", LoopbackNames, "-1") && MakeSelfSigned("self") && MakeCaPath();
    }
    ~TestPki() {
        std::error_code ignored;
        // The path is empty when mkdtemp failed, and then there is nothing to remove.
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    std::string File(const std::string& name) const { return (dir / name).string(); }
    bool ready = false;

private:
    // Covers both hosts used in the table. An address is matched against IP entries and a host
    // name against DNS entries, so one kind alone would not do.
    static constexpr const char* LoopbackNames = "IP:127.0.0.1,DNS:localhost";
    // With -nodes the key is written without a passphrase, so neither openssl nor the server has
    // to ask for one.
    static constexpr const char* NewKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

    // The parentheses make the redirection cover the whole command. A redirection inside it, such
    // as the one that writes the .ext file, still takes effect for its own part.
    static bool Run(const std::string& command) {
        return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
    }

    bool MakeAuthority(const std::string& name) {
        return Run("openssl req -x509 -days 2" + std::string(NewKey) + " -keyout " + File(name + ".key") + " -out " +
                   File(name + ".crt") + " -subj '/CN=Tarvex Test " + name +
                   "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    }

    // Works in three steps: write the extensions, make a key with a signing request, and sign that
    // request with the authority's key. The names go in through the extension file at signing,
    // since the request itself carries only the subject.
    bool MakeServer(const std::string& name, const std::string& ca, const std::string& names,
                    const std::string& days = "2") {
        const std::string ext = File(name + ".ext");
        return Run("printf 'subjectAltName=" + names + "\\nextendedKeyUsage=serverAuth\\n' > " + ext) &&
               Run("openssl req" + std::string(NewKey) + " -keyout " + File(name + ".key") + " -out " +
                   File(name + ".csr") + " -subj /CN=" + name) &&
               Run("openssl x509 -req -days " + days + " -in " + File(name + ".csr") + " -CA " + File(ca + ".crt") +
                   " -CAkey " + File(ca + ".key") + " -CAcreateserial -extfile " + ext + " -out " +
                   File(name + ".crt"));
    }

    // Its names and dates fit the server, so the missing authority is what it gets refused for.
    bool MakeSelfSigned(const std::string& name) {
        return Run("openssl req -x509 -days 2" + std::string(NewKey) + " -keyout " + File(name + ".key") + " -out " +
                   File(name + ".crt") + " -subj /CN=127.0.0.1 -addext subjectAltName=" + LoopbackNames);
    }

    // Stands in for the system's certificate folder, holding only ca2.
    bool MakeCaPath() {
        std::error_code error;
        fs::create_directory(dir / "capath", error);
        // A failed create_directory is not lost when this call overwrites the error, because the
        // copy then fails too.
        fs::copy_file(dir / "ca2.crt", dir / "capath" / "ca2.pem", error);
        // OpenSSL finds authorities in a folder by file names made from a hash of the subject.
        // Rehash adds those links, without which ca2.pem would not be found.
        return !error && Run("openssl rehash " + File("capath"));
    }

    fs::path dir;
};

struct TlsCase {
    const char* name;
    const char* serverCert;  // the certificate the server shows, with its key of the same name
    const char* extraCa;     // "" for none
    bool ownCaPath;          // trust a folder holding ca2 in place of the system's
    const char* host;
    bool succeeds;
    WebFailure failure;  // which refusal it was
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class CurlWebTlsTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(CurlWebTlsTest, CertificateIsCheckedAgainstTheTrustedAuthorities) {
    const TlsCase& c = GetParam();
    TestPki pki;
    ASSERT_TRUE(pki.ready) << "openssl could not make the test certificates";
    LocalServer server(pki.File(std::string(c.serverCert) + ".crt"), pki.File(std::string(c.serverCert) + ".key"));
    // Stops here if the server could not load its certificate and key, which would otherwise look
    // like a refusal by the client.
    ASSERT_TRUE(server.Valid());
    server.Handle("/api/check",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.Start();

    CurlWebOptions options;
    // With "" the option keeps its default, which is not the same case as naming a file that lacks
    // the right authority.
    if (*c.extraCa) options.extraCaFile = pki.File(std::string(c.extraCa) + ".crt");
    if (c.ownCaPath) options.systemCaPath = pki.File("capath");
    CurlWeb web(options);
    WebRequest request;
    request.url = server.Url("/api/check", c.host);
    request.timeoutSeconds = 5;
    auto transfer = web.Send(request);
    // A refused certificate must also complete the transfer, so this holds for both outcomes.
    ASSERT_TRUE(Await(web, *transfer));

    if (c.succeeds) {
        EXPECT_EQ(transfer->Status(), 200) << transfer->Error();
        EXPECT_EQ(transfer->Body(), "{}");
        EXPECT_EQ(transfer->Failure(), WebFailure::None);
    } else {
        EXPECT_EQ(transfer->Status(), 0);
        EXPECT_NE(transfer->Error().find("SSL"), std::string::npos) << transfer->Error();
        // The refusal has to come during the handshake, before the request is sent, so the handler
        // must not have recorded anything.
        EXPECT_TRUE(server.Seen().empty());
        // No answer at all, and which refusal it was for the app to put in words.
        EXPECT_EQ(transfer->Failure(), c.failure);
    }
}

// SystemFolderStillTrusted and OtherAuthoritysCaFile both show server2 with ca as the extra file.
// The first passes because ca2 is in the folder, which proves that the extra file adds to the
// folder and does not replace it. The second lacks that folder and is refused. WithoutExtraCa
// expects the general CertificateRefused, as CertificateNotFromCa is expected only where an extra
// file was given.
INSTANTIATE_TEST_SUITE_P(
    Certificates, CurlWebTlsTest,
    ::testing::Values(
        TlsCase{"FromExtraCa", "server", "ca", false, "127.0.0.1", true, WebFailure::None},
        TlsCase{"FromExtraCaByName", "server", "ca", false, "localhost", true, WebFailure::None},
        TlsCase{"SystemFolderStillTrusted", "server2", "ca", true, "127.0.0.1", true, WebFailure::None},
        TlsCase{"WithoutExtraCa", "server", "", false, "127.0.0.1", false, WebFailure::CertificateRefused},
        TlsCase{"SelfSigned", "self", "ca", false, "127.0.0.1", false, WebFailure::CertificateNotFromCa},
        TlsCase{"OtherAuthoritysCaFile", "server2", "ca", false, "127.0.0.1", false, WebFailure::CertificateNotFromCa},
        TlsCase{"WrongName", "wrongname", "ca", false, "127.0.0.1", false, WebFailure::CertificateWrongHost},
        TlsCase{"Expired", "expired", "ca", false, "127.0.0.1", false, WebFailure::CertificateExpired}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex
