// Reading HTTP response heads.
#include "plugins/antispam/imhttpthread.h"

#include <gtest/gtest.h>

using namespace antispam;

TEST(AntispamHttpHead, StatusComesFromTheStatusLine)
{
    const struct
    {
        const char* Text;
        bool Ok;
        int Status;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", true, 200},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody", true, 200},
        {"HTTP/1.1 200\r\n\r\n", true, 200},
        // " 200 OK" in a header is no success.
        {"HTTP/1.1 500 Error\r\nX-Note: 200 OK\r\n\r\n", true, 500},
        {"HTTP/1.1 404 Not Found\r\n\r\n", true, 404},
        {"X-Note: HTTP/1.0 200 OK\r\n\r\n", false, 0},
        {" HTTP/1.0 200 OK\r\n\r\n", false, 0},
        {"HTTP/1.1 2000 OK\r\n\r\n", false, 0},
        {"HTTP/1.1 2x0 OK\r\n\r\n", false, 0},
        {"HTTP/1.1 200 OK\r\n", false, 0}, // no empty line
        {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n", false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n", false, 0},
    };
    for (const auto& c : cases) {
        THttpHead h;
        EXPECT_EQ(ParseHttpHead(c.Text, h), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(h.Status, c.Status) << c.Text;
        }
    }
}

TEST(AntispamHttpHead, HeadBodyAndFields)
{
    THttpHead h;
    ASSERT_TRUE(ParseHttpHead("HTTP/1.1 302 Found\r\nlocation:  /files/a.bin \r\n"
                              "CONTENT-LENGTH: 12\r\n\r\nfirst bytes",
                              h));
    EXPECT_EQ(h.Status, 302);
    EXPECT_EQ(h.Location, "/files/a.bin");
    EXPECT_EQ(h.ContentLength, 12);
    EXPECT_TRUE(h.Head.endsWith("CONTENT-LENGTH: 12\r\n"));
    EXPECT_EQ(h.Body, "first bytes");
}
