"""Runs tethra-fly on one scenario and checks its per-step lines and summary."""
import json
import subprocess
import sys


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def main():
    tool, scenario = sys.argv[1], sys.argv[2]
    run = subprocess.run([tool, "--scenario", scenario, "--seconds", "12"],
                         capture_output=True, text=True, timeout=100)
    if run.returncode != 0:
        fail(f"exit {run.returncode}: {run.stderr}")
    lines = [json.loads(line) for line in run.stdout.splitlines()]
    steps, summary = lines[:-1], lines[-1].get("summary")
    if summary is None:
        fail("last line is not the summary")
    print(json.dumps(summary))

    if len(steps) != 1200:
        fail(f"{len(steps)} step lines for 12 s")
    for i, step in enumerate(steps):
        if abs(step["t"] - 0.01 * (i + 1)) > 1e-6:
            fail(f"line {i} at t={step['t']}")
        for key in ("armed", "blockers", "modes", "roll", "pitch", "yaw", "rates",
                    "altitude", "vspeed", "motors", "battery"):
            if key not in step:
                fail(f"line {i} lacks {key}")
    if steps[0]["armed"] or "BOOTGRACE" not in steps[0]["blockers"]:
        fail("the firmware should start disarmed in its boot grace")
    if summary["armed_at"] < 5.0:
        fail("armed before the boot grace ended")

    if scenario == "hover":
        if not summary["armed"]:
            fail("not armed at the end")
        if summary["max_roll"] > 2.0 or summary["max_pitch"] > 2.0:
            fail("not level")
        if summary["altitude_rms_error"] > 0.3:
            fail("height not held")
        if "ANGLE" not in steps[-1]["modes"]:
            fail("ANGLE not on")
        if not 0.0 < summary["motor_spread"] < 0.2:
            fail("motor spread out of range")
    elif scenario == "roll-step":
        # Full right stick: the default ACTUAL rates give 670 deg/s, positive.
        if not 640.0 <= summary["peak_roll_rate"] <= 720.0:
            fail("peak roll rate")
        if abs(summary["rate_at_release"] - 670.0) > 20.0:
            fail("held rate is not the full-stick rate")
        if not 0.0 < summary["time_to_90_percent"] < 0.15:
            fail("slow rise")
        if abs(summary["rate_150ms_after_release"]) > 70.0:
            fail("rotation did not stop after release")
    elif scenario == "failsafe":
        # The link counts as lost after 1.5 s; the DROP procedure disarms at once.
        if not 1.45 <= summary["loss_to_disarm"] <= 1.65:
            fail("loss to disarm")
        for name in ("FAILSAFE", "RXLOSS"):
            if name not in summary["blockers_after"]:
                fail(f"{name} missing after the loss")
        if steps[-1]["armed"]:
            fail("still armed")


main()
