/*
 * A QObject whose object name is the given component name.
 */
#include "report/RvDataSetConnection.h"

RvDataSetConnection::RvDataSetConnection(const QString &componentName, QObject *parent) : QObject(parent)
{
    setObjectName(componentName);
}
