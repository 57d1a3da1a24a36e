/*
 * A test double for Server. Every operation the library forwards appends its name to calls and
 * stores its arguments in public fields, and each query answers from fields the test has preset.
 * The factory is registered during static initialisation, so the library's context builds this
 * fake, and fakeServer() casts the context's server back to reach those fields. When gone is set,
 * queries return their failure values and leave output parameters untouched. aheadOrderFault
 * compares the queries recorded by sendAhead with the names logged in calls after that point.
 */
#include "tests/library/fake_server.h"

#include <algorithm>

#include "library/global_context.h"

namespace avq::test {

namespace {

// The channel source is ignored, so each server the context asks for is a new fake that starts
// with empty records.
std::unique_ptr<Server> makeFake(ChannelSource&) { return std::make_unique<FakeServer>(); }

// Before main: the context is made on first use, inside a test.
const bool gInstalled = (setServerFactory(makeFake), true);

}  // namespace

// The static_cast is only valid while the factory above made the context's server, and the
// dereference requires the context to already hold one.
FakeServer& fakeServer() { return static_cast<FakeServer&>(*globalContext().server); }

bool FakeServer::called(const std::string& name) const { return count(name) > 0; }

// Counts exact name matches across the whole log. Tests that want to count from a given moment
// clear calls first, as the import test does.
int FakeServer::count(const std::string& name) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// Each sendAhead record is expanded into the names that its queries' answering methods log. Those
// names must then appear in calls starting exactly at the recorded index. Example:
// sendAhead({SimTime, PausedState}) at call 4 needs calls[4], [5] and [6] to be simTime, isPaused
// and isStalled. The first mismatch is returned as text.
std::string FakeServer::aheadOrderFault() const {
    for (const Ahead& ahead : aheads) {
        std::vector<std::string> made;
        for (Query q : ahead.queries) {
            switch (q) {
            case Query::SimTime:
                made.push_back("simTime");
                break;
            case Query::PausedState:  // one request answers both
                // isPaused must be logged before isStalled, because that is the order these names
                // are compared against calls.
                made.push_back("isPaused");
                made.push_back("isStalled");
                break;
            case Query::LatestSnapshots:
                made.push_back("latestSnapshots");
                break;
            case Query::ContactEvents:
                made.push_back("takeContactEvents");
                break;
            }
        }
        // ahead.at was calls.size() when sendAhead ran, so ahead.at + i is the index that the i-th
        // expected call should occupy.
        for (size_t i = 0; i < made.size(); ++i) {
            const size_t at = ahead.at + i;
            // Running past the end of calls also counts as a fault, and the message reports
            // "nothing" as the call found.
            if (at >= calls.size() || calls[at] != made[i])
                return "sent ahead at call " + std::to_string(ahead.at) + ": " + made[i] + " expected at call " +
                       std::to_string(at) + ", found " + (at < calls.size() ? calls[at] : "nothing");
        }
    }
    // An empty string means no fault, and that is also the result when no sendAhead was recorded.
    return "";
}

// The config is kept for isThreaded and for tests to inspect. error is overwritten even when
// startOk is true.
bool FakeServer::start(const StartConfig& config, std::string& error) {
    calls.push_back("start");
    started = config;
    error = startError;
    return startOk;
}

bool FakeServer::startInput(std::string&) {
    calls.push_back("startInput");
    return true;
}

// output is cleared first, so an unset cliAnswer leaves it empty and yields result 0. The text is
// logged before it is answered.
int32_t FakeServer::cli(const std::string& text, std::string& output) {
    calls.push_back("cli");
    cliTexts.push_back(text);
    output.clear();
    return cliAnswer ? cliAnswer(text, output) : 0;
}

void FakeServer::setDefaultDiff(const std::string& diff) {
    calls.push_back("setDefaultDiff");
    defaultDiff = diff;
}

// Only the preset's id is kept, not the whole preset.
void FakeServer::resetEeproms(bool all, const DronePreset& preset) {
    calls.push_back("resetEeproms");
    resetAll = all;
    resetPresetId = preset.id;
}

void FakeServer::finishImport(const DronePreset& preset) {
    calls.push_back("finishImport");
    finishedPresetId = preset.id;
}

void FakeServer::selectPreset(const DronePreset& preset) {
    calls.push_back("selectPreset");
    selectedPresetId = preset.id;
}

std::vector<std::string> FakeServer::armingBlockerNames() {
    calls.push_back("armingBlockerNames");
    return {"NOGYRO", "FAILSAFE"};
}

// spawn writes selectedPresetId too, the same field that selectPreset sets.
void FakeServer::spawn(const DronePreset& preset, Vec3 p, Quat q, Vec3 pilotPosition) {
    calls.push_back("spawn");
    selectedPresetId = preset.id;
    position = p;
    orientation = q;
    pilot = pilotPosition;
}

void FakeServer::reset(Vec3 p, Quat q) {
    calls.push_back("reset");
    position = p;
    orientation = q;
}

void FakeServer::damageProps(int32_t prop, float amount) {
    calls.push_back("damageProps");
    damagedProp = prop;
    damage = amount;
}

void FakeServer::setPilotPosition(Vec3 p) {
    calls.push_back("setPilotPosition");
    pilot = p;
}

// Only the most recent push is kept, together with its replace flag.
void FakeServer::push(Vec3 change, bool replace) {
    calls.push_back("push");
    velocity = change;
    replaceVelocity = replace;
}

void FakeServer::setCargo(const Cargo& c) {
    calls.push_back("setCargo");
    cargo = c;
}

void FakeServer::setPortals(std::vector<PortalLink> list) {
    calls.push_back("setPortals");
    portals = std::move(list);
}

void FakeServer::setGpsHome(bool present, Vec3 home) {
    calls.push_back("setGpsHome");
    gpsPresent = present;
    gpsHome = home;
}

void FakeServer::addWindBlast(Vec3 p, float strength) {
    calls.push_back("addWindBlast");
    blastPosition = p;
    blastStrength = strength;
}

void FakeServer::setSimOptions(bool drain, bool damageFlag, const RcLinkConfig& link) {
    calls.push_back("setSimOptions");
    batteryDrain = drain;
    damageOn = damageFlag;
    rcLink = link;
}

void FakeServer::setGravity(Vec3 g) {
    calls.push_back("setGravity");
    gravity = g;
}

// Entries are appended, so a repeated id keeps each of its materials in call order.
void FakeServer::setMaterial(uint8_t id, const SurfaceMaterial& material) {
    calls.push_back("setMaterial");
    materials.emplace_back(id, material);
}

// The span does not own its triangles, so they are copied before the caller's storage can go away.
void FakeServer::loadStaticSurfaces(std::span<const CollisionTriangle> triangles) {
    calls.push_back("loadStaticSurfaces");
    staticTriangles.assign(triangles.begin(), triangles.end());
}

void FakeServer::createSurfaceObject(int32_t id, std::vector<CollisionTriangle> triangles, const SurfacePose& pose,
                                     double time) {
    calls.push_back("createSurfaceObject");
    creates.push_back({id, std::move(triangles), pose, time});
}

void FakeServer::deleteSurfaceObject(int32_t id) {
    calls.push_back("deleteSurfaceObject");
    deletes.push_back(id);
}

void FakeServer::updateDynamicBodies(std::vector<SurfaceContact> list, std::vector<TimedSurfacePose> poses) {
    calls.push_back("updateDynamicBodies");
    bodies = std::move(list);
    bodyPoses = std::move(poses);
}

void FakeServer::moveSurfaceObject(int32_t id, const SurfacePose& pose, double time, double a, double b) {
    calls.push_back("moveSurfaceObject");
    moves.push_back({id, pose, time, a, b});
}

void FakeServer::setPaused(bool on) {
    calls.push_back("setPaused");
    paused = on;
}

void FakeServer::setTimeScale(float scale) {
    calls.push_back("setTimeScale");
    timeScale = scale;
}

// Each step length is kept, in the order the steps were called.
void FakeServer::advance(float dt) {
    calls.push_back("advance");
    advances.push_back(dt);
}

void FakeServer::setWind(const WindSettings& w) {
    calls.push_back("setWind");
    wind = w;
}

void FakeServer::setWarhead(const WarheadConfig& config, bool installed, float mass, float drop) {
    calls.push_back("setWarhead");
    warheadConfig = config;
    warheadInstalled = installed;
    payloadMass = mass;
    payloadDrop = drop;
}

// Detonations are taken oldest first. When gone is set, the poll reports nothing and leaves the
// queue as it is.
bool FakeServer::pollDetonation(WarheadDetonation& out) {
    calls.push_back("pollDetonation");
    if (gone || detonations.empty()) return false;
    out = detonations.front();
    detonations.erase(detonations.begin());
    return true;
}

// The force flag is recorded even when gone makes the call fail.
bool FakeServer::detonate(bool force) {
    calls.push_back("detonate");
    detonateForced = force;
    return !gone && detonateAnswer;
}

void FakeServer::setRcLinkObstruction(float a, float b, float c) {
    calls.push_back("setRcLinkObstruction");
    obstruction[0] = a;
    obstruction[1] = b;
    obstruction[2] = c;
}

double FakeServer::simTime() {
    calls.push_back("simTime");
    return gone ? 0.0 : simTimeValue;
}

bool FakeServer::isPaused() {
    calls.push_back("isPaused");
    return !gone && paused;
}

bool FakeServer::isStalled() {
    calls.push_back("isStalled");
    return !gone && stalled;
}

// Without havePrevious, both output pairs receive the latest snapshot and its time. When gone is
// set, all four outputs keep the caller's values.
void FakeServer::latestSnapshots(FlightSnapshot& previousOut, double& previousTimeOut, FlightSnapshot& latestOut,
                                 double& latestTimeOut) {
    calls.push_back("latestSnapshots");
    if (gone) return;
    previousOut = havePrevious ? previous : latest;
    previousTimeOut = havePrevious ? previousTime : latestTime;
    latestOut = latest;
    latestTimeOut = latestTime;
}

// Events are appended to out rather than replacing its contents, and each event is handed out only
// once.
void FakeServer::takeContactEvents(std::vector<ContactEvent>& out) {
    calls.push_back("takeContactEvents");
    if (gone) return;
    out.insert(out.end(), contactEvents.begin(), contactEvents.end());
    contactEvents.clear();
}

}  // namespace avq::test
