#include "app/ui/menu_bar/menu_bar_feature.h"

#include "app/persistence/services/recognition_persistence.h"
#include "app/services/track_action_client.h"
#include "kit/deps/dependency_scope.h"
#include "kit/state/feature.h"

namespace tunestead {

namespace {

using MenuFeature = MenuBarFeature;
using MenuAction = MenuFeature::Action;
using MenuEffect = Effect<MenuAction>;

using TrackCommand = std::function<QCoro::Task<TrackActionOutcome>(TrackWithContext)>;

// The global track actions report their own failures; the list is read again either way.
MenuEffect runTrackCommand(TrackCommand command, TrackWithContext track)
{
    return MenuEffect::run([command = std::move(command), track = std::move(track)](
                               Send<MenuAction> send, CancellationToken) -> QCoro::Task<void> {
        co_await command(track);
        send(MenuFeature::ActionCompleted {});
    });
}

} // namespace

Effect<MenuAction> MenuBarFeature::reduce(State &state, const MenuAction &action)
{
    return std::visit(Overloaded {
                          [&](const LoadRecentTracks &) -> MenuEffect {
                              const int load = ++state.loadsStarted;
                              const RecognitionPersistence persistence = dependency<RecognitionPersistence>();
                              return MenuEffect::run(
                                  [persistence, load](Send<MenuAction> send, CancellationToken) -> QCoro::Task<void> {
                                      QList<TrackWithContext> tracks
                                          = co_await persistence.fetchRecentListensWithContext(recentTrackLimit);
                                      send(RecentTracksLoaded { std::move(tracks), load });
                                  },
                                  MenuEffect::logFailure(QString::fromUtf8(featureName),
                                      QStringLiteral("Failed to load recent tracks: ")));
                          },
                          [&](const Refresh &) { return MenuEffect::send(LoadRecentTracks {}); },
                          [&](const LikeTrack &like) {
                              return runTrackCommand(dependency<TrackActionClient>().likeTrack, like.track);
                          },
                          [&](const UnlikeTrack &unlike) {
                              return runTrackCommand(dependency<TrackActionClient>().unlikeTrack, unlike.track);
                          },
                          [&](const ForgetTrack &forget) {
                              return runTrackCommand(dependency<TrackActionClient>().forgetTrack, forget.track);
                          },
                          [&](const RecentTracksLoaded &loaded) -> MenuEffect {
                              // A slower, older load must not replace what a newer one brought.
                              if (loaded.load <= state.shownLoad)
                                  return {};
                              state.shownLoad = loaded.load;
                              state.recentTracks = loaded.tracks;
                              return {};
                          },
                          [&](const ActionCompleted &) { return MenuEffect::send(Refresh {}); },
                      },
        action);
}

} // namespace tunestead
