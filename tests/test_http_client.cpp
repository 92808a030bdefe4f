// The HTTP client against a local server that answers each request with
// bytes of the test's choosing: what it takes as an answer, what it
// refuses, and that it reads nothing outside what it received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "io/http_client.h"

namespace {

// A listening socket on 127.0.0.1 that answers one request with `answer`
// and ends the connection.
struct OneAnswerServer {
    int listener = -1;
    int port = 0;
    std::thread worker;

    explicit OneAnswerServer(const std::string &answer) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        worker = std::thread([this, answer] {
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            char request[4096];
            std::string seen;
            while (seen.find("\r\n\r\n") == std::string::npos) {  // the head; the tests send small bodies
                ssize_t got = recv(fd, request, sizeof request, 0);
                if (got <= 0) break;
                seen.append(request, static_cast<size_t>(got));
            }
            for (size_t sent = 0; sent < answer.size();) {
                ssize_t put = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (put <= 0) break;
                sent += static_cast<size_t>(put);
            }
            // The end of the answer, then what is left of the request read
            // until the client closes: closing with it unread would reset.
            shutdown(fd, SHUT_WR);
            while (recv(fd, request, sizeof request, 0) > 0) {
            }
            close(fd);
        });
    }
    ~OneAnswerServer() {
        if (worker.joinable()) worker.join();
        if (listener >= 0) close(listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/x"; }
};

// An answer of exactly `total` bytes: the head, then a body of 'A's.
std::string answer_of_size(size_t total) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: ";
    size_t body = total - head.size() - 4 - 4;  // four digits, then the blank line
    std::string text = head + std::to_string(body) + "\r\n\r\n";
    return text + std::string(total - text.size(), 'A');
}

TEST(HttpClient, TakesAndRefusesAnswers) {
    const struct {
        const char *name;
        std::string answer;
        int result;
        const char *body_or_why;
    } cases[] = {
        {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 0, "abc"},
        {"by chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n", 0, "abc"},
        {"to the close", "HTTP/1.0 200 OK\r\n\r\nabc", 0, "abc"},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", -1, "answered HTTP 404 Not Found"},
        {"status of two digits", "HTTP/1.1 20 OK\r\n\r\nabc", -1, "not an HTTP response"},
        {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\nabc", -1, "not an HTTP response"},
        {"status line cut short", "HTTP/1.1 2\r\n\r\n", -1, "not an HTTP response"},
        {"no HTTP at all", "hello\r\n\r\n", -1, "not an HTTP response"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", -1, "cut short"},
        {"another coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc", -1, "transfer coding"},
        // Received whole in the first buffer, with no zero byte anywhere: the
        // status is read from its bytes, never as a string.
        {"one full buffer", answer_of_size(8192), 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OneAnswerServer server(c.answer);
        ASSERT_NE(server.port, 0);
        uint8_t *body = nullptr;
        size_t len = 0;
        char why[256] = "";
        const uint8_t request[] = {1, 2, 3};
        int got = http_post(server.url().c_str(), "application/octet-stream", request, sizeof request, 5, 65536,
                            &body, &len, why, sizeof why);
        EXPECT_EQ(got, c.result) << why;
        if (got == 0 && c.body_or_why[0]) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(body), len), c.body_or_why);
        } else if (got != 0) {
            EXPECT_NE(std::string(why).find(c.body_or_why), std::string::npos) << why;
        }
        free(body);
    }
}

}  // namespace
