/*
 * Implements the Server operations as stubs. Each stub first calls record() with the operation's
 * name, then copies the arguments it received into a few shared public fields and returns fixed
 * values. The fields are shared across operations, so each one holds whatever the latest writer
 * stored. For example, isPaused returns flag, which push, setGpsHome and setWarhead also
 * overwrite. Setting throwFrom to an operation's name makes record throw std::runtime_error after
 * appending that name. isThreaded, stepInterval and pump do not call record.
 */
#pragma once
// A Server that records which operation ran with which values, answers with
// set values, and throws from a chosen operation.
#include <stdexcept>
#include <string>
#include <vector>

#include "core/sim_interface.h"

namespace avq::test {

class RecordingServer final : public Server {
public:
    // Operation names in call order, one entry per recorded call, including a call that throws.
    std::vector<std::string> calls;
    std::string throwFrom;  // operation name that throws
    // Returned as is by isThreaded, which leaves calls unchanged.
    bool threaded = true;

    // Values the last call received.
    std::string text;
    bool flag = false;
    float number = 0;
    Vec3 vec, vec2;
    Quat quat;
    // Its meaning depends on the last writer: a prop index, a triangle, portal or wind-source
    // count, a material or object id, rc.maxPowerMw, or a packed body count.
    size_t count = 0;
    StartConfig config;

    // The name is appended before the throw check, and every stub calls record before storing
    // anything. So a throwing operation still shows in calls but leaves the fields as they were.
    void record(const char* name) {
        calls.push_back(name);
        if (throwFrom == name) throw std::runtime_error("boom");
    }

    // Always succeeds and keeps a copy of the config; the error string is not touched.
    bool start(const StartConfig& c, std::string&) override {
        record("start");
        config = c;
        return true;
    }
    void stop() override { record("stop"); }
    void stopForExit() override { record("stopForExit"); }
    // Always fails with the error text "no pads", so callers take their failure path.
    bool startInput(std::string& error) override {
        record("startInput");
        error = "no pads";
        return false;
    }
    int32_t cli(const std::string& t, std::string& output) override {
        record("cli");
        text = t;
        output = "ok\r\n";
        return 0;
    }
    void setDefaultDiff(const std::string& t) override {
        record("setDefaultDiff");
        text = t;
    }
    void selectPreset(const DronePreset& p) override {
        record("selectPreset");
        text = p.id;
    }
    void resetEeproms(bool all, const DronePreset& p) override {
        record("resetEeproms");
        flag = all;
        text = p.id;
    }
    void finishImport(const DronePreset& p) override {
        record("finishImport");
        text = p.id;
    }
    void reboot() override { record("reboot"); }
    // Returns 32 identical names, the same count the firmware's arming-blocker list has in the
    // server test.
    std::vector<std::string> armingBlockerNames() override {
        record("armingBlockerNames");
        return std::vector<std::string>(32, "NAME");
    }
    std::vector<int16_t> debugValues() override {
        record("debugValues");
        return std::vector<int16_t>(8, 7);
    }
    uint64_t configuratorPortAndClients() override {
        record("configuratorPortAndClients");
        return 5761;
    }
    ConfiguratorInfo configuratorInfo() override {
        record("configuratorInfo");
        return {};
    }
    bool setConfiguratorOpen(bool) override {
        record("setConfiguratorOpen");
        return false;
    }

    void spawn(const DronePreset& p, Vec3 position, Quat orientation, Vec3 pilot) override {
        record("spawn");
        text = p.id;
        vec = position;
        quat = orientation;
        vec2 = pilot;
    }
    void despawn() override { record("despawn"); }
    void reset(Vec3 position, Quat orientation) override {
        record("reset");
        vec = position;
        quat = orientation;
    }
    void repair() override { record("repair"); }
    void replaceProps() override { record("replaceProps"); }
    void damageProps(int32_t prop, float amount) override {
        record("damageProps");
        count = prop;
        number = amount;
    }
    void setPilotPosition(Vec3 p) override {
        record("setPilotPosition");
        vec = p;
    }
    void push(Vec3 v, bool replace) override {
        record("push");
        vec = v;
        flag = replace;
    }
    void setGravity(Vec3 g) override {
        record("setGravity");
        vec = g;
    }
    void setCargo(const Cargo& c) override {
        record("setCargo");
        number = c.lineLength;
    }
    void setPortals(std::vector<PortalLink> p) override {
        record("setPortals");
        count = p.size();
    }
    void setGpsHome(bool present, Vec3 home) override {
        record("setGpsHome");
        flag = present;
        vec = home;
    }
    void setWind(const WindSettings& w) override {
        record("setWind");
        count = w.sources.size();
    }
    void addWindBlast(Vec3 p, float s) override {
        record("addWindBlast");
        vec = p;
        number = s;
    }
    // Keeps only drain, in flag, and rc.maxPowerMw, in count; the second flag and the other link
    // fields are dropped.
    void setSimOptions(bool drain, bool, const RcLinkConfig& rc) override {
        record("setSimOptions");
        flag = drain;
        count = static_cast<size_t>(rc.maxPowerMw);
    }
    void setBootLogoOnSpawn(bool on) override {
        record("setBootLogoOnSpawn");
        flag = on;
    }
    // Packs the three values into vec as x, y and z, in argument order.
    void setRcLinkObstruction(float a, float b, float c) override {
        record("setRcLinkObstruction");
        vec = {a, b, c};
    }

    void setMaterial(uint8_t id, const SurfaceMaterial& m) override {
        record("setMaterial");
        count = id;
        number = m.friction;
    }
    void loadStaticSurfaces(std::span<const CollisionTriangle> t) override {
        record("loadStaticSurfaces");
        count = t.size();
    }
    // Keeps only the triangle count and the pose position; the id and the time are dropped.
    void createSurfaceObject(int32_t, std::vector<CollisionTriangle> t, const SurfacePose& pose, double) override {
        record("createSurfaceObject");
        count = t.size();
        vec = pose.position;
    }
    // Only the last double is kept, narrowed to float in number.
    void moveSurfaceObject(int32_t, const SurfacePose& pose, double, double, double b) override {
        record("moveSurfaceObject");
        vec = pose.position;
        number = static_cast<float>(b);
    }
    void deleteSurfaceObject(int32_t id) override {
        record("deleteSurfaceObject");
        count = static_cast<size_t>(id);
    }
    void updateDynamicBodies(std::vector<SurfaceContact> b, std::vector<TimedSurfacePose> p) override {
        record("updateDynamicBodies");
        // Packs both sizes into one number. For example, 2 contacts and 3 poses give 203. The two
        // can be told apart only while there are fewer than 100 poses.
        count = b.size() * 100 + p.size();
    }

    bool isThreaded() override { return threaded; }
    float stepInterval() override { return 0.001f; }
    double simTime() override {
        record("simTime");
        return 12.5;
    }
    void setPaused(bool p) override {
        record("setPaused");
        flag = p;
    }
    // Reflects setPaused only if no other operation has written flag since then.
    bool isPaused() override {
        record("isPaused");
        return flag;
    }
    bool isStalled() override {
        record("isStalled");
        return false;
    }
    void setTimeScale(float s) override {
        record("setTimeScale");
        number = s;
    }
    void keepAlive() override { record("keepAlive"); }
    void pump() override {}
    void advance(float dt) override {
        record("advance");
        number = dt;
    }
    // First snapshot is default with time 1.0; second is marked present with time 2.0.
    void latestSnapshots(FlightSnapshot& a, double& at, FlightSnapshot& b, double& bt) override {
        record("latestSnapshots");
        a = {};
        b = {};
        b.present = 1;
        at = 1.0;
        bt = 2.0;
    }
    // Appends three default events rather than replacing, so entries already in out are kept.
    void takeContactEvents(std::vector<ContactEvent>& out) override {
        record("takeContactEvents");
        out.resize(out.size() + 3);
    }

    // Sums armingDelay and mass into number so one value checks both; the last float is dropped.
    void setWarhead(const WarheadConfig& c, bool installed, float mass, float) override {
        record("setWarhead");
        flag = installed;
        number = c.armingDelay + mass;
    }
    // Always reports a detonation with cause kDetonationHost; no other field of out is set.
    bool pollDetonation(WarheadDetonation& out) override {
        record("pollDetonation");
        out.cause = kDetonationHost;
        return true;
    }
    // The result equals force, so a test can drive both answers.
    bool detonate(bool force) override {
        record("detonate");
        flag = force;
        return force;
    }
};

}  // namespace avq::test
