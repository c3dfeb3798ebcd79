// What the tests of the ports share: a fresh folder, the OW_* double emptied, messaging and sound
// reset (sounds go nowhere), and at the end every port thread stopped as the program's end stops
// them.
#pragma once

#include <mutex>

#include "engine/owcomport.h"
#include "platform/messages.h"
#include "platform/sound.h"
#include "platform/thread.h"
#include "tests/support/fake_owire.h"
#include "tests/support/test_dir.h"

class EngineFixture : public TestDir {
protected:
    void SetUp() override {
        TestDir::SetUp();
        fake_owire::reset();
        reset_messaging_for_testing();
        set_sound_backend([](const SoundRequest&) {});
    }
    void TearDown() override {
        end_and_reset_monitoring();
        fake_owire::set_on_call(nullptr);
        set_sound_backend(nullptr);
        TestDir::TearDown();
    }

    // Ends the monitoring as the program's end does (every port freed), then lets a new one begin:
    // messaging is reset (its deliverer too) and the program no longer ending.
    static void end_and_reset_monitoring() {
        EXPECT_TRUE(end_monitoring(kStopWaitMs));
        {
            std::lock_guard lock(com_ports_mutex);
            EXPECT_TRUE(ComPorts.empty());
        }
        reset_messaging_for_testing();
        TThread::reset_program_end_for_testing();
    }

    // Starts a port's thread as the program does, under com_ports_mutex.
    static void start(TOWComPort* port) {
        std::lock_guard lock(com_ports_mutex);
        port->start_thread();
    }

    // What a test waits for port threads to end: long, as the machine may be loaded.
    static constexpr int kStopWaitMs = 30000;
};
