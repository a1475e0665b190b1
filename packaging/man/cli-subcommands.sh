#!/bin/sh
# Writes a help2man include file with the help of each veltane-cli subcommand.
# Usage: cli-subcommands.sh VELTANE_CLI > veltane-cli.h2m
set -eu
printf '[>SUBCOMMANDS]\n'
for command in estimate denoise presets; do
    printf '.SS %s\n.nf\n' "$command"
    # A leading dot or quote would be read as a request.
    "$1" "$command" --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    printf '.fi\n'
done
