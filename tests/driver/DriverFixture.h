#pragma once
// driver_fixture.h - a driver session over the scripted VISA double.

#include <VisaDouble.h>
#include <gtest/gtest.h>
#include <qel900.h>

#include <string>
#include <vector>

// The bytes of a command sent as it is: the text and the line feed.
std::string plain(const std::string& text);
// The bytes of a command composed with a value: the text, a NUL and the line feed.
std::string valued(const std::string& text);

// The resource the tests open; the double accepts any name.
extern const char* const testResource;

// The identification of a test instrument of the given model.
std::string identification(const std::string& model);

// Scripts each of the given writes, none of them answered.
void expectWrites(const std::vector<std::string>& bytes);

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a session with the identity query on an instrument of the given
    // model, then forgets the calls of the opening.
    void open(const std::string& model = "KX310");
    // Opens a session without the identity query; the instrument answers
    // "*IDN?" with the given text.
    void openWithoutIdQuery(const std::string& idn);
    // Switches to "*ESR?" polling, which sends nothing from mode 0.
    void usePolling();

    ViSession vi = VI_NULL;
};
