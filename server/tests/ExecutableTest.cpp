// The tarvex-server program as other tools run it: admin commands, the
// printed port, and a clean stop on SIGTERM.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "Child.h"
#include "SmallDisk.h"
#include "TempDir.h"
#include "TestPki.h"

namespace tarvex::server {
namespace {

// Runs the two programs in the order an operator would: the admin command creates the database and
// prints the key, ends, and only then does the server open the same file.
TEST(ExecutableTest, AKeyFromTheAdminCommandOpensTheServiceItStarts) {
    TempDir dir;
    std::string db = dir.File("tarvex.db");
    Child admin({"admin", "add-company", "Acme", "--create", "--history", "on", "--db", db});
    std::string key = admin.FirstLine();
    ASSERT_EQ(admin.Wait(), 0);
    ASSERT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}")));

    const TestPki& pki = SharedPki();
    Child server({"--listen", "127.0.0.1:0", "--db", db, "--tls-cert", pki.serverCert, "--tls-key", pki.serverKey});
    std::smatch port;
    std::string line = server.FirstLine();
    // The server was given port 0, so the printed line is the only place to learn the real port;
    // the pattern captures it.
    ASSERT_TRUE(std::regex_match(line, port, std::regex(R"(tarvex-server listening on https://127\.0\.0\.1:(\d+))")))
        << line;

    httplib::SSLClient client("127.0.0.1", std::stoi(port[1]));
    client.set_ca_cert_path(pki.caCert.c_str());
    // The client checks the certificate against the test authority, so a server that presented
    // another one would fail here before the key is looked at.
    client.enable_server_certificate_verification(true);
    auto check = client.Get("/api/check", {{"X-App-Key", key}, {"X-App-Version", "1.0.0"}});
    ASSERT_TRUE(check) << httplib::to_string(check.error());
    EXPECT_EQ(check->status, 200);
    EXPECT_NE(check->body.find("\"company\":\"Acme\""), std::string::npos);
    EXPECT_EQ(server.Wait(SIGTERM), 0);
}

TEST(ExecutableTest, PlainHttpIsRefusedOffLoopback) {
    TempDir dir;
    Child server({"--plain-http", "--listen", "0.0.0.0:0", "--db", dir.File("tarvex.db")});
    EXPECT_EQ(server.Wait(), 2);
}

TEST(ExecutableTest, APortInUseStopsASecondServer) {
    TempDir dir;
    const TestPki& pki = SharedPki();
    std::vector<std::string> tls = {"--tls-cert", pki.serverCert, "--tls-key", pki.serverKey};
    std::vector<std::string> firstArgs = {"--listen", "127.0.0.1:0", "--db", dir.File("a.db")};
    firstArgs.insert(firstArgs.end(), tls.begin(), tls.end());
    Child first(firstArgs);
    int port = ListeningPort(first);
    ASSERT_GT(port, 0);

    // The second server gets a database of its own, so the port is the only thing the two can
    // clash over.
    std::vector<std::string> secondArgs = {"--listen", "127.0.0.1:" + std::to_string(port), "--db", dir.File("b.db")};
    secondArgs.insert(secondArgs.end(), tls.begin(), tls.end());
    // The flag is set wherever a test here reads a fault or a log line through FirstLine.
    Child second(secondArgs, true);
    std::string line = second.FirstLine();
    EXPECT_NE(line.find("address already in use"), std::string::npos) << line;
    EXPECT_EQ(second.Wait(), 2);
    // The first server must have come through the clash unharmed and still stop cleanly.
    EXPECT_EQ(first.Wait(SIGTERM), 0);
}

TEST(ExecutableTest, ADatabaseThatCannotBeWrittenStopsTheServerAtStart) {
    SmallDisk disk(4 * 1024 * 1024);
    std::string db = disk.Path() + "/tarvex.db";
    // The database is made while the disk can still be written; only then is writing taken away,
    // so the server finds a complete store that it cannot change.
    Child admin({"admin", "add-company", "Acme", "--create", "--db", db});
    ASSERT_EQ(admin.Wait(), 0);
    // Three cases: a mounted disk is made read-only as a whole, an ordinary user is stopped by
    // permissions, and root without a mount is skipped because permissions do not stop root.
    if (disk.Mounted()) {
        ASSERT_TRUE(disk.MakeReadOnly());
    } else if (geteuid() == 0) {
        GTEST_SKIP() << "root writes read-only files, and no file system could be mounted read-only";
    } else {
        chmod(db.c_str(), 0444);
        // Without write permission on the directory no new file can be made beside the database
        // either.
        chmod(disk.Path().c_str(), 0555);
    }
    const TestPki& pki = SharedPki();
    Child server({"--listen", "127.0.0.1:0", "--db", db, "--tls-cert", pki.serverCert, "--tls-key", pki.serverKey},
                 true);
    std::string line = server.FirstLine();
    EXPECT_NE(line.find("cannot write the database"), std::string::npos) << line;
    EXPECT_EQ(server.Wait(), 2);
    // Gives the owner write permission again, without which the files in the directory could not
    // be deleted.
    chmod(disk.Path().c_str(), 0755);
}

// A start on a file the service may not write fails, naming the file; once
// the file is writable again the next start works, with nothing left by
// the failed one in its way. As root, whom permissions do not stop, both
// run as the user nobody.
TEST(ExecutableTest, AStartThatFailedOnAReadOnlyFileLeavesNothingThatStopsTheNext) {
    TempDir dir;
    std::vector<std::string> runner;
    if (geteuid() == 0) {
        runner = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        // The directory must belong to nobody, whose id is 65534 here, or the admin command run as
        // that user could not create the database in it.
        ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
    }
    std::string db = dir.File("tarvex.db");
    // The admin command goes through the same runner as the servers, so the file belongs to the
    // user who later tries to write it.
    Child admin({"admin", "add-company", "Acme", "--create", "--db", db}, false, runner);
    ASSERT_EQ(admin.Wait(), 0);
    std::vector<std::string> serve = {"--plain-http", "--listen", "127.0.0.1:0", "--db", db};

    // Only the file becomes read-only. The directory stays writable, so the failing start could
    // leave files beside the database, which is what the second start would trip over.
    ASSERT_EQ(chmod(db.c_str(), 0444), 0);
    Child refused(serve, true, runner);
    std::string line = refused.FirstLine();
    EXPECT_NE(line.find("cannot write the database " + db), std::string::npos) << line;
    EXPECT_NE(line.find("the database file " + db + " is read-only"), std::string::npos) << line;
    EXPECT_EQ(refused.Wait(), 2);

    ASSERT_EQ(chmod(db.c_str(), 0644), 0);
    // Nothing is cleaned up between the two starts; apart from the file's mode, the directory is
    // as the refused one left it.
    Child server(serve, true, runner);
    line = server.FirstLine();
    EXPECT_NE(line.find("tarvex-server listening on http://127.0.0.1:"), std::string::npos) << line;
    EXPECT_EQ(server.Wait(SIGTERM), 0);
}

// Root runs admin on the service's store: what it makes there belongs to
// the store's owner, so the service (here the user nobody) still writes it.
TEST(ExecutableTest, AdminRunByRootWorksAsTheStoresOwner) {
    // Only root can give the directory to another user and then act on it from outside.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
    const std::string db = dir.File("tarvex.db");
    // No runner is passed, so this command runs as root in a directory owned by nobody.
    Child admin({"admin", "add-company", "Acme", "--create", "--db", db});
    ASSERT_EQ(admin.Wait(), 0);
    // The first command creates the store and this one opens an existing one, so the ownership
    // check below covers both.
    Child machine({"admin", "add-machine", "Acme", "Press 4", "--db", db});
    ASSERT_EQ(machine.Wait(), 0);
    // Looks at each file in the directory, not just the database, since one file left to root
    // beside it could be enough to stop the service.
    for (const auto& file : std::filesystem::directory_iterator(dir.Path())) {
        struct stat info {};
        ASSERT_EQ(stat(file.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u) << file.path();
    }
    Child server({"--plain-http", "--listen", "127.0.0.1:0", "--db", db}, true,
                 {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    std::string line = server.FirstLine();
    EXPECT_NE(line.find("tarvex-server listening on http://127.0.0.1:"), std::string::npos) << line;
    EXPECT_EQ(server.Wait(SIGTERM), 0);
}

// Sets an environment variable for the children started while it lives.
class ScopedVariable {
public:
    // Children inherit the environment when they start, so this must be made before the child. The
    // value is copied by setenv and may be a temporary, but the name is kept as a pointer and must
    // outlive the object. At the end the variable is removed, not set back to an earlier value.
    ScopedVariable(const char* name, const char* value) : name(name) { setenv(name, value, 1); }
    ~ScopedVariable() { unsetenv(name); }

private:
    const char* name;
};

// Under systemd every line says how much it matters, so `journalctl -p
// warning` shows the faults; a failed start says why in one line, and a
// misspelt setting is named instead of silently ignored.
TEST(ExecutableTest, EveryLineCarriesItsPriorityForTheJournal) {
    TempDir dir;
    // With this variable set each line starts with a syslog priority: <3> for an error, <4> for a
    // warning, <6> for information.
    ScopedVariable journal("JOURNAL_STREAM", "8:1234");
    const TestPki& pki = SharedPki();
    {
        // Lives only in this block, so that its warning does not come first in the failed starts
        // further down, where the first line must be the fault.
        ScopedVariable misspelt("TARVEX_SERVER_HISTORY_QUOTE", "1000");
        Child server(
            {"--plain-http", "--listen", "127.0.0.1:0", "--db", dir.File("tarvex.db"), "--head-timeout", "0.3"}, true);
        // Each call returns the next unread line, so the checks must follow the order in which the
        // server writes.
        EXPECT_EQ(server.FirstLine(),
                  "<4>the environment variable TARVEX_SERVER_HISTORY_QUOTE is no setting of tarvex-server; it is "
                  "ignored (see --help)");
        std::smatch port;
        std::string listening = server.FirstLine();
        ASSERT_TRUE(
            std::regex_match(listening, port, std::regex(R"(<6>tarvex-server listening on http://127\.0\.0\.1:(\d+))")))
            << listening;
        httplib::Client client("127.0.0.1", std::stoi(port[1]));
        ASSERT_EQ(client.Get("/healthz")->status, 200);
        EXPECT_TRUE(std::regex_match(server.FirstLine(), std::regex(R"(<6>127\.0\.0\.1 GET /healthz 200 [0-9.]+ms)")));
        // A connection that sends nothing ends at the head timeout, and says so.
        int silent = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port[1])));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        // Connecting is enough to start the head timeout of 0.3 s. A raw socket is used because an
        // httplib client connects only to send a request.
        ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(server.FirstLine(),
                  "<6>connection from 127.0.0.1 closed: it sent no request within the head timeout");
        // Closed only after the line was read, so it was the server that ended the connection and
        // not this side.
        close(silent);
        EXPECT_EQ(server.Wait(SIGTERM), 0);
    }
    // Each expected text is the start of the line. The one for the missing key stops after the
    // colon, where the reason for the failure follows. Giving the key file as the certificate
    // yields "no start line", and a certificate that belongs to another key yields "key values
    // mismatch".
    const struct {
        std::vector<std::string> args;
        std::string line;
    } failures[] = {
        {{"--threads", "many"},
         "<3>tarvex-server: --threads needs a positive number, got \"many\" (tarvex-server --help "
         "lists the options)"},
        {{"--listen", "127.0.0.1:0", "--tls-cert", pki.serverCert, "--tls-key", dir.File("missing.pem")},
         "<3>tarvex-server: cannot use the TLS key " + dir.File("missing.pem") + ": "},
        {{"--listen", "127.0.0.1:0", "--tls-cert", pki.serverKey, "--tls-key", pki.serverKey},
         "<3>tarvex-server: cannot use the TLS certificate chain " + pki.serverKey + ": no start line"},
        {{"--listen", "127.0.0.1:0", "--tls-cert", pki.caCert, "--tls-key", pki.serverKey},
         "<3>tarvex-server: cannot use the TLS key " + pki.serverKey + ": key values mismatch"},
    };
    for (const auto& failure : failures) {
        std::vector<std::string> args = failure.args;
        args.insert(args.end(), {"--db", dir.File("tarvex.db")});
        Child server(args, true);
        std::string line = server.FirstLine();
        EXPECT_EQ(line.rfind(failure.line, 0), 0u) << line;
        // Waits a limited time for a second line; an empty string means that none came.
        EXPECT_EQ(server.FirstLine(1000), "") << "one line, no usage";
        EXPECT_EQ(server.Wait(), 2) << "a setting's fault: systemd starts it no more";
    }
}

// A renewed certificate is taken with SIGHUP (systemctl reload), without a
// restart: new connections get it, the service answers throughout, and a
// file that cannot be used keeps the certificate in use and says why. The
// settings that may change at run time are taken from the settings file;
// the others are named as waiting for a restart.
TEST(ExecutableTest, AReloadTakesARenewedCertificateAndKeepsTheOldOneWhenTheNewIsBad) {
    TempDir dir;
    const TestPki& pki = SharedPki();
    const std::string cert = dir.File("cert.pem");
    const std::string key = dir.File("key.pem");
    // The test overwrites both files, so it works on copies; the shared ones must stay intact for
    // the other tests.
    std::filesystem::copy_file(pki.serverCert, cert);
    std::filesystem::copy_file(pki.serverKey, key);
    ScopedVariable systemd("INVOCATION_ID", "0123");
    // The file does not exist yet when the server starts and is written only before the first
    // reload.
    ScopedVariable settings("TARVEX_SERVER_ENV_FILE", dir.File("settings.env").c_str());
    // The server starts with 4 threads from its environment, so the 8 written to the file later
    // counts as a change.
    ScopedVariable threads("TARVEX_SERVER_THREADS", "4");
    Child admin({"admin", "add-company", "Acme", "--create", "--db", dir.File("tarvex.db")});
    const std::string appKey = admin.FirstLine();
    ASSERT_EQ(admin.Wait(), 0);
    Child server({"--listen", "127.0.0.1:0", "--db", dir.File("tarvex.db"), "--tls-cert", cert, "--tls-key", key},
                 true);
    const int port = ListeningPort(server);
    ASSERT_GT(port, 0);
    // Makes a new client each time, because a certificate is only presented in a new handshake.
    // The argument is the file of certificates the client trusts.
    auto client = [&](const std::string& trusted) {
        auto made = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
        made->set_ca_cert_path(trusted.c_str());
        made->enable_server_certificate_verification(true);
        return made;
    };
    auto healthy = [&](const std::string& trusted) {
        auto health = client(trusted)->Get("/healthz");
        return health && health->status == 200;
    };
    ASSERT_TRUE(healthy(pki.caCert));
    // The next line that is no request's.
    auto note = [&] {
        // Request lines begin with the client's address and are skipped. An empty result ends the
        // loop too, and the comparison that follows then fails instead of hanging.
        std::string line = server.FirstLine();
        while (line.rfind("127.0.0.1 ", 0) == 0) line = server.FirstLine();
        return line;
    };

    // The renewal: a certificate of its own, for the same address.
    const std::string renewed = dir.File("renewed.pem");
    ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key +
                           " -out " + renewed + " -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 " +
                           ">/dev/null 2>&1")
                              .c_str()),
              0);
    std::filesystem::copy_file(renewed, cert, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(dir.File("settings.env"))
        << "TARVEX_SERVER_THREADS=8\nTARVEX_SERVER_MIN_APP_VERSION=2.0.0\nTARVEX_SERVER_MAX_TEXT=10\n";
    kill(server.Pid(), SIGHUP);
    EXPECT_EQ(note(), "reload: TARVEX_SERVER_MIN_APP_VERSION taken from the settings file");
    EXPECT_EQ(note(), "reload: TARVEX_SERVER_MAX_TEXT taken from the settings file");
    EXPECT_EQ(note(),
              "reload: TARVEX_SERVER_THREADS changed in the settings file; it takes effect at the next restart");
    // The signal is handled at some later moment. Reading up to this line makes sure the reload is
    // over before the connections below are made.
    EXPECT_EQ(note(), "reloaded: the TLS certificate and key were read again");
    EXPECT_TRUE(healthy(renewed)) << "new connections get the renewed certificate";
    // The old authority did not sign the new certificate, so this failure shows that the old one
    // is no longer presented.
    EXPECT_FALSE(healthy(pki.caCert));
    // Version 1.0.0 lies below the new minimum of 2.0.0; the question after it is sent as 2.0.0,
    // so that it gets past this check and reaches the text limit.
    auto old = client(renewed)->Get("/api/check", {{"X-App-Key", appKey}, {"X-App-Version", "1.0.0"}});
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 426) << "the oldest version served is the file's now";
    httplib::MultipartFormDataItems question = {{"sessionId", std::string(32, 'a'), "", ""},
                                                {"text", "the motor will not start", "", ""}};
    // The text has 24 characters and the limit from the file is 10.
    auto longer = client(renewed)->Post("/api/ask",
                                        {{"X-App-Key", appKey},
                                         {"X-App-Version", "2.0.0"},
                                         {"X-App-Edition", "commercial"},
                                         {"X-Device-Id", "device-1"}},
                                        question);
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->status, 400) << "a question longer than the file's limit now: " << longer->body;
    EXPECT_NE(longer->body.find("at most 10 characters"), std::string::npos) << longer->body;

    // Opening the stream empties the file first, so the key is now unusable while the certificate
    // beside it is still the renewed one.
    std::ofstream(key) << "not a key";
    kill(server.Pid(), SIGHUP);
    EXPECT_EQ(note().rfind("reload: cannot use the TLS key " + key + ": ", 0), 0u);
    // The file still says 8 and the server still runs with 4, so the change is reported again. The
    // two settings already taken match the file and are not repeated, which is why this is the
    // very next line.
    EXPECT_NE(note().find("TARVEX_SERVER_THREADS changed"), std::string::npos) << "still a restart away";
    EXPECT_EQ(note(), "reload done, with faults");
    EXPECT_TRUE(healthy(renewed)) << "the certificate in use stays";
    EXPECT_EQ(server.Wait(SIGTERM), 0);
}

// systemd's end of the notification socket: a datagram socket the child
// finds through NOTIFY_SOCKET.
class NotifySocket {
public:
    // Must be made before the child: the child finds the path in its environment, and the socket
    // has to be bound before anything can be sent to it.
    explicit NotifySocket(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts out as zeros and at least one byte is left free, so the path always
        // ends in a zero.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~NotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        close(fd);
    }
    // The next message, or "" when none comes within 10 s.
    std::string Next() {
        // A datagram socket keeps messages apart, so one receive returns one message even when
        // several are queued.
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 10000) != 1) return "";
        char text[512];
        ssize_t got = recv(fd, text, sizeof text, 0);
        return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "";
    }

private:
    int fd = -1;
};

// Returns a connected loopback socket that the caller must close, or -1 when the connection is
// refused.
int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // Reads give up after 10 s, so a server that neither answers nor closes makes a test fail
    // instead of hang.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Collects bytes until the other side closes. An error or the receive timeout ends it in the same
// way, with whatever came before.
std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

// As systemd runs it: READY once it listens; on SIGTERM, STOPPING, no new
// connections, idle ones closed, and the question whose upload is under way
// still answered before the program exits.
TEST(ExecutableTest, ATermSignalDrainsTheServiceAndSystemdHearsEachStep) {
    TempDir dir;
    std::string db = dir.File("tarvex.db");
    Child admin({"admin", "add-company", "Acme", "--create", "--db", db});
    std::string key = admin.FirstLine();
    ASSERT_EQ(admin.Wait(), 0);
    // Stands before the server so that its environment holds the socket's path when it starts.
    NotifySocket systemd(dir.File("notify"));
    Child server({"--plain-http", "--listen", "127.0.0.1:0", "--db", db});
    std::smatch match;
    std::string line = server.FirstLine();
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(tarvex-server listening on http://127\.0\.0\.1:(\d+))")))
        << line;
    const int port = std::stoi(match[1]);
    EXPECT_EQ(systemd.Next(), "READY=1");

    const std::string boundary = "drain";
    // The request is written by hand because its head and body must be sent at different moments,
    // one before the signal and one after it.
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"sessionId\"\r\n\r\n"
                             "00112233445566778899aabbccddee01\r\n--" +
                             boundary +
                             "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nthe motor will not start\r\n--" +
                             boundary + "--\r\n";
    // The Expect header makes the server answer before the body is sent, which tells the test that
    // the head was read. The length covers the whole body, so the server knows that the upload is
    // unfinished.
    const std::string head =
        "POST /api/ask HTTP/1.1\r\nHost: 127.0.0.1\r\nX-App-Key: " + key +
        "\r\nX-Device-Id: device-1-commercial\r\nX-App-Edition: commercial\r\n"
        "X-App-Version: 1.0.0\r\nExpect: 100-continue\r\nContent-Type: multipart/form-data; boundary=" +
        boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    int idle = Connect(port);
    int asking = Connect(port);
    ASSERT_GE(idle, 0);
    ASSERT_GE(asking, 0);
    ASSERT_EQ(write(asking, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The service asks for the body once it has read and admitted the head.
    char continued[64] = {};
    ASSERT_GT(read(asking, continued, sizeof continued - 1), 0);
    ASSERT_EQ(std::string(continued).rfind("HTTP/1.1 100 Continue", 0), 0u) << continued;

    // At this moment one connection has sent nothing and the other waits to send its body, the two
    // states a drain must tell apart.
    kill(server.Pid(), SIGTERM);
    EXPECT_EQ(systemd.Next(), "STOPPING=1");
    EXPECT_EQ(ReadAll(idle), "") << "an idle connection is closed";
    // Sent only after STOPPING was heard, so the upload is certain to end during the drain.
    ASSERT_EQ(write(asking, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    // Returns at once only because the server closes the connection after its answer, as the
    // Connection header below announces.
    const std::string answer = ReadAll(asking);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_EQ(Connect(port), -1) << "no new connection is taken";
    // No signal is passed here: the server must exit by itself once the last answer is out.
    EXPECT_EQ(server.Wait(), 0);
    close(idle);
    close(asking);
}

}  // namespace
}  // namespace tarvex::server
