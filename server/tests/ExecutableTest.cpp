// The tarvex-server program as other tools run it: admin commands, the
// printed port, and a clean stop on SIGTERM.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <regex>

#include "Child.h"
#include "SmallDisk.h"
#include "TempDir.h"
#include "TestPki.h"

namespace tarvex::server {
namespace {

TEST(ExecutableTest, AKeyFromTheAdminCommandOpensTheServiceItStarts) {
    TempDir dir;
    std::string db = dir.File("tarvex.db");
    Child admin({"admin", "add-company", "Acme", "--history", "on", "--db", db});
    std::string key = admin.FirstLine();
    ASSERT_EQ(admin.Wait(), 0);
    ASSERT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}")));

    const TestPki& pki = SharedPki();
    Child server({"--listen", "127.0.0.1:0", "--db", db, "--tls-cert", pki.serverCert, "--tls-key", pki.serverKey});
    std::smatch port;
    std::string line = server.FirstLine();
    ASSERT_TRUE(std::regex_match(line, port, std::regex(R"(tarvex-server listening on https://127\.0\.0\.1:(\d+))")))
        << line;

    httplib::SSLClient client("127.0.0.1", std::stoi(port[1]));
    client.set_ca_cert_path(pki.caCert.c_str());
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

    std::vector<std::string> secondArgs = {"--listen", "127.0.0.1:" + std::to_string(port), "--db", dir.File("b.db")};
    secondArgs.insert(secondArgs.end(), tls.begin(), tls.end());
    Child second(secondArgs, true);
    std::string line = second.FirstLine();
    EXPECT_NE(line.find("address already in use"), std::string::npos) << line;
    EXPECT_EQ(second.Wait(), 2);
    EXPECT_EQ(first.Wait(SIGTERM), 0);
}

TEST(ExecutableTest, ADatabaseThatCannotBeWrittenStopsTheServerAtStart) {
    SmallDisk disk(4 * 1024 * 1024);
    std::string db = disk.Path() + "/tarvex.db";
    Child admin({"admin", "add-company", "Acme", "--db", db});
    ASSERT_EQ(admin.Wait(), 0);
    if (disk.Mounted()) {
        ASSERT_TRUE(disk.MakeReadOnly());
    } else if (geteuid() == 0) {
        GTEST_SKIP() << "root writes read-only files, and no file system could be mounted read-only";
    } else {
        chmod(db.c_str(), 0444);
        chmod(disk.Path().c_str(), 0555);
    }
    const TestPki& pki = SharedPki();
    Child server({"--listen", "127.0.0.1:0", "--db", db, "--tls-cert", pki.serverCert, "--tls-key", pki.serverKey},
                 true);
    std::string line = server.FirstLine();
    EXPECT_NE(line.find("cannot write the database"), std::string::npos) << line;
    EXPECT_EQ(server.Wait(), 2);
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
        ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
    }
    std::string db = dir.File("tarvex.db");
    Child admin({"admin", "add-company", "Acme", "--db", db}, false, runner);
    ASSERT_EQ(admin.Wait(), 0);
    std::vector<std::string> serve = {"--plain-http", "--listen", "127.0.0.1:0", "--db", db};

    ASSERT_EQ(chmod(db.c_str(), 0444), 0);
    Child refused(serve, true, runner);
    std::string line = refused.FirstLine();
    EXPECT_NE(line.find("cannot write the database " + db), std::string::npos) << line;
    EXPECT_NE(line.find("the database file " + db + " is read-only"), std::string::npos) << line;
    EXPECT_EQ(refused.Wait(), 2);

    ASSERT_EQ(chmod(db.c_str(), 0644), 0);
    Child server(serve, true, runner);
    line = server.FirstLine();
    EXPECT_NE(line.find("tarvex-server listening on http://127.0.0.1:"), std::string::npos) << line;
    EXPECT_EQ(server.Wait(SIGTERM), 0);
}

}  // namespace
}  // namespace tarvex::server
