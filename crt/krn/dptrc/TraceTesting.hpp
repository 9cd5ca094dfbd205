// Test helpers of the kernel trace: a stream whose text can be read back,
// and a fixture that gives each test a fresh process trace stream.
#pragma once

#include "crt/krn/dptrc/dptrci.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace keldor::test {

class CapturedStream {
public:
    CapturedStream() : fp_(tmpfile()) {}
    ~CapturedStream()
    {
        if (fp_ != nullptr)
            fclose(fp_);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    FILE* get() const { return fp_; }
    // Hands the stream to a closer (CTrcFileClose) that closes it.
    FILE* release()
    {
        FILE* fp = fp_;
        fp_ = nullptr;
        return fp;
    }
    std::string text() const { return read(fp_); }

    static std::string read(FILE* fp)
    {
        fflush(fp);
        long end = ftell(fp);
        std::string result(static_cast<size_t>(end), '\0');
        fseek(fp, 0, SEEK_SET);
        size_t n = fread(result.data(), 1, result.size(), fp);
        result.resize(n);
        fseek(fp, 0, SEEK_END);
        return result;
    }

private:
    FILE* fp_;
};

// "[Thr <id>] " of the calling thread, as the trace writes it.
inline std::string threadPrefix()
{
    return "[Thr " + std::to_string(static_cast<unsigned long>(pthread_self())) + "] ";
}

// Each test gets its own process trace stream (component handles write to
// it) and the trace's settings at their defaults, without time lines.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        process_ = tmpfile();
        ASSERT_NE(process_, nullptr);
        ASSERT_EQ(CTrcSetFp(process_, 2), process_);
        ASSERT_EQ(ctrc_fp, process_) << "a previous test left a process stream";
        ct_time_res = 0;
        EntLev = 2;
        thr_spec_trace = false;
    }
    void TearDown() override
    {
        DpTrcRmAllPattern();
        DpTrcRmFileSizeHook();
        CTrcSetOutputMethod(nullptr, nullptr);
        CTrcSetContextInfoHook(nullptr, nullptr, 0);
        CTrcThrResetTrace();
        CTrcSetHiding(true);
        CTrcFileClose(process_);
        ct_level = 0;
        ct_time_res = 1;
    }
    std::string processText() const { return CapturedStream::read(process_); }

    FILE* process_ = nullptr;
};

}  // namespace keldor::test
