/*
 * Drives the overlay's radio wizard from a table of wizardtest rows: play hands each row's axes
 * and buttons, built by wizardtest::radio, to the caller's present hook, then act draws a frame
 * and clicks that row's control. The wizard's step and hint are checked after each row, and rows
 * run in order, so each row's expectations build on the rows before it.
 */
#pragma once
// Plays a wizard script on the overlay's wizard page with the mouse: each
// row's radio state is handed to `present`, then its button is clicked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "library/overlay/overlay.h"
#include "tests/library/input/wizard_test_support.h"
#include "tests/library/overlay/ui_driver.h"

namespace avq::overlaytest {

struct WizardUi {
    UiDriver& ui;
    std::function<void(const InputDevice& state, size_t row)> present;

    void act(wizardtest::Act a) {
        using wizardtest::Act;
        // The page is drawn before every action, Frame included, so the buttons exist when they
        // are looked up; a missing button fails the row and prints the flattened page.
        ui.show();
        switch (a) {
        case Act::Frame:
            break;
        case Act::Next:
            ASSERT_TRUE(ui.press("Next")) << ui.flat;
            break;
        case Act::Skip:
            ASSERT_TRUE(ui.press("Skip")) << ui.flat;
            break;
        case Act::Back:
            ASSERT_TRUE(ui.press("Back")) << ui.flat;
            break;
        case Act::UseBoth:
            ASSERT_TRUE(ui.click("Use it for both")) << ui.flat;
            break;
        case Act::Replace:
            ASSERT_TRUE(ui.press("Replace")) << ui.flat;
            break;
        case Act::BoxOn:
        // Both click the same checkbox, which flips it, so a row's name for it only records the
        // state the script expects to reach.
        case Act::BoxOff:
            ASSERT_TRUE(ui.click("It's a button, not a switch")) << ui.flat;
            break;
        }
    }
    void play(const std::vector<wizardtest::Row>& rows) {
        const RadioWizard& w = ui.overlay.radioWizard;
        for (size_t i = 0; i < rows.size(); ++i) {
            const wizardtest::Row& r = rows[i];
            present(wizardtest::radio(r.axes, r.buttons), i);
            act(r.act);
            ASSERT_EQ(w.step, r.stepAfter) << "row " << i << "\n" << ui.flat;
            ASSERT_EQ(ui.overlay.wizardHint, r.hint) << "row " << i;
        }
    }
};

}  // namespace avq::overlaytest
