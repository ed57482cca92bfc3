/*
 * Builds the churches/{churchId}/people path, throwing a state error first when the scope carries
 * no church.
 */
#include "records/store_paths.h"

namespace corvane {

CollectionRef StorePaths::people(const AppScope &scope)
{
    if (!scope.hasChurch())
        throw Error::state(QStringLiteral("people() requires churchId (shared team data)."));
    return collection({"churches", *scope.churchId, "people"});
}

} // namespace corvane
