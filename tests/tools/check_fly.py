"""Runs tethra-fly on one scenario and checks its per-step lines and summary."""
import json
import subprocess
import sys


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def check_hover_battery(steps, summary):
    # The default pack is 6S: 25.2 V full, rested before arming.
    start, low, end = (summary[k] for k in ("battery_voltage_start", "battery_voltage_min",
                                            "battery_voltage_end"))
    if not 24.5 < start <= 25.2:
        fail(f"rested voltage {start}")
    if not low < end < start - 0.05:
        fail(f"voltage under load: start {start}, min {low}, end {end}")
    if low < 20.0:
        fail(f"voltage sags to {low}")
    if not 1.0 < summary["current_avg"] < 60.0:
        fail(f"average current {summary['current_avg']}")
    drawn = [s["mah"] for s in steps]
    if any(b < a for a, b in zip(drawn, drawn[1:])):
        fail("mAh drawn went down")
    at_arm = next(s["mah"] for s in steps if s["armed"])
    if not summary["mah_drawn"] > at_arm + 1.0:
        fail(f"mAh drawn {summary['mah_drawn']} barely grew in flight from {at_arm}")
    if abs(summary["mah_drawn"] - drawn[-1]) > 0.1:
        fail("summary mAh differs from the last line")
    armed_current = [s["current"] for s in steps if s["armed"]]
    rested_current = [s["current"] for s in steps if not s["armed"]]
    if not max(rested_current) < 2.0 < min(armed_current[200:]):
        fail("current should be small at rest and large in flight")


# Motor pairs on one side of the default quad's layout (the others are diagonals).
SIDES = ({0, 1}, {2, 3}, {0, 2}, {1, 3})


def check_turtle(steps, summary):
    if steps[0]["roll"] not in (180.0, -180.0) or steps[0]["altitude"] <= 0.0:
        fail("should start upside down on the ground")
    flip_at, upright_in = summary["flip_at"], summary["seconds_to_upright"]
    if flip_at < summary["armed_at"]:
        fail("no flip stick")
    spinning = set(summary["spinning_motors"])
    if spinning not in SIDES:
        fail(f"motors {sorted(spinning)} are not the two of one side")
    if min(summary["flip_motor_peaks"][i] for i in spinning) < 0.5:
        fail("flip motors barely driven")
    for s in steps:
        motors = s["motors"]
        if summary["armed_at"] < s["t"] < flip_at and max(motors) > 0.01:
            fail(f"motors run at t={s['t']} with the sticks centred")
        if flip_at <= s["t"] <= flip_at + upright_in:
            if max(motors[i] for i in range(4) if i not in spinning) > 0.01:
                fail(f"a motor of the other side runs at t={s['t']}")
    if not 0.0 < upright_in < 2.0:
        fail(f"seconds to upright {upright_in}")
    if not summary["upright_end"] or summary["tilt_end"] > 10.0:
        fail("did not end upright")
    if summary["crashflip_rate"] != 30:
        fail(f"crashflip_rate {summary['crashflip_rate']} was not set through the command line")
    if abs(steps[-1]["roll"]) > 10.0 or abs(steps[-1]["pitch"]) > 10.0 or steps[-1]["altitude"] > 0.1:
        fail("not resting level on the ground at the end")


RESCUE_ORDER = ["climbing", "turning", "returning", "descending", "touchdown"]


def check_rescue(steps, summary):
    # Out at 50 m and 150 m from home when the radio goes.
    loss = summary["loss_at"]
    if loss < 0:
        fail("the radio was never lost")
    at_loss = next(s for s in steps if s["t"] >= loss)
    if abs(at_loss["altitude"] - 50.0) > 1.5 or abs(at_loss["north"] - 150.0) > 3.0:
        fail(f"loss at {at_loss['altitude']} m height, {at_loss['north']} m north")
    phases = summary["phases"]
    names = [p["phase"] for p in phases]
    if names[:len(RESCUE_ORDER)] != RESCUE_ORDER:
        fail(f"rescue phases {names}")
    times = [p["at"] for p in phases]
    if times != sorted(times) or times[0] < loss or times[0] > loss + 3.0:
        fail(f"phase times {times} after the loss at {loss}")
    # It climbs above the highest point of the flight before turning home.
    turning = phases[1]["at"]
    climbed = max(s["altitude"] for s in steps if loss <= s["t"] <= turning + 2.0)
    if climbed < 55.0:
        fail(f"climbed only to {climbed} m")
    returning, descending = phases[2]["at"], phases[3]["at"]
    mid = next(s for s in steps if s["t"] >= (returning + descending) / 2)
    if mid["north"] > 140.0 or abs(mid["altitude"] - climbed) > 10.0:
        fail(f"not flying home at height: {mid}")
    if summary["landing_distance"] < 0 or summary["landing_distance"] > 10.0:
        fail(f"landed {summary['landing_distance']} m from home")
    if steps[-1]["armed"] or summary["loss_to_disarm"] <= 0:
        fail("not disarmed after the landing")
    if steps[-1]["altitude"] > 0.1:
        fail("not on the ground at the end")


def main():
    tool, scenario = sys.argv[1], sys.argv[2]
    seconds = 150 if scenario == "rescue" else 12
    run = subprocess.run([tool, "--scenario", scenario, "--seconds", str(seconds)],
                         capture_output=True, text=True, timeout=100)
    if run.returncode != 0:
        fail(f"exit {run.returncode}: {run.stderr}")
    lines = [json.loads(line) for line in run.stdout.splitlines()]
    steps, summary = lines[:-1], lines[-1].get("summary")
    if summary is None:
        fail("last line is not the summary")
    print(json.dumps(summary))

    if len(steps) != seconds * 100:
        fail(f"{len(steps)} step lines for {seconds} s")
    for i, step in enumerate(steps):
        if abs(step["t"] - 0.01 * (i + 1)) > 1e-6:
            fail(f"line {i} at t={step['t']}")
        for key in ("armed", "blockers", "modes", "roll", "pitch", "yaw", "rates",
                    "altitude", "vspeed", "motors", "battery", "current", "mah"):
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
        check_hover_battery(steps, summary)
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
    elif scenario == "turtle":
        check_turtle(steps, summary)
    elif scenario == "rescue":
        check_rescue(steps, summary)


main()
