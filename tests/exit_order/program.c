/* Starts the library through the plug-in, and exits without a shutdown of
 * its own: the plug-in's destructor makes it. */
int plugin_start(void);
int linked_plugin_start(void);

int main(void)
{
#ifdef LINKED_PLUGIN
    return linked_plugin_start() == 0 ? 0 : 1;
#else
    return plugin_start() == 0 ? 0 : 1;
#endif
}
