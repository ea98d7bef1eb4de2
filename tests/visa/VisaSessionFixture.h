#pragma once
// Opens a resource manager for each test and closes it (and every session) afterwards.

#include <visa.h>

#include <gtest/gtest.h>

#include <string>

namespace visatest {

class VisaTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS); }
    void TearDown() override { viClose(rm); }

    ViSession open(const std::string& resource)
    {
        ViSession vi = VI_NULL;
        ViStatus status = viOpen(rm, resource.c_str(), VI_NO_LOCK, 0, &vi);
        EXPECT_EQ(status, VI_SUCCESS) << describe(rm, status);
        return vi;
    }

    static std::string describe(ViObject vi, ViStatus status)
    {
        ViChar text[256];
        viStatusDesc(vi, status, text);
        return text;
    }

    static ViStatus write(ViSession vi, const std::string& data)
    {
        ViUInt32 done = 0;
        return viWrite(vi, reinterpret_cast<ViConstBuf>(data.data()), static_cast<ViUInt32>(data.size()), &done);
    }

    // One viRead of up to `count` bytes; the bytes go to `out`.
    static ViStatus readOnce(ViSession vi, std::string& out, ViUInt32 count = 256)
    {
        std::string buf(count, '\0');
        ViUInt32 got = 0;
        ViStatus status = viRead(vi, reinterpret_cast<ViPBuf>(&buf[0]), count, &got);
        out.assign(buf.data(), got);
        return status;
    }

    // The driver's loop: 256-byte reads while VI_SUCCESS_MAX_CNT comes back.
    static ViStatus readAll(ViSession vi, std::string& out, int* calls = nullptr)
    {
        out.clear();
        ViStatus status;
        int n = 0;
        do {
            std::string piece;
            status = readOnce(vi, piece);
            ++n;
            out += piece;
        } while (status == VI_SUCCESS_MAX_CNT);
        if (calls) *calls = n;
        return status;
    }

    // Writes one command line and reads its whole reply.
    static std::string query(ViSession vi, const std::string& command)
    {
        EXPECT_EQ(write(vi, command + "\n"), VI_SUCCESS);
        std::string reply;
        EXPECT_EQ(readAll(vi, reply), VI_SUCCESS) << command;
        return reply;
    }

    ViSession rm = VI_NULL;
};

} // namespace visatest
